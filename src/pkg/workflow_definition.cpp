/*
 * Turns JSON text into a WorkflowDefinition or returns the first error. The file's own name and
 * version come from the top-level object; readList then walks the two arrays with a reader for
 * each entry type, and readId serves both the file and its dependencies.
 */
#include "pkg/workflow_definition.hpp"

#include "pkg/json_fields.hpp"
#include "util/message.hpp"

namespace ostrel::pkg {
namespace {

template <typename T, typename ReadOne>
Status readList(const OrderedJson& obj, std::string_view key, std::vector<T>& out, ReadOne readOne) {
    const OrderedJson* m = FindMember(obj, key);
    // A missing or null list counts as empty.
    if (m == nullptr || m->is_null()) return {};
    if (!m->is_array()) return fail(WrongJsonKind(*m, Sprintf("\"%s\"", key), "an array"));
    for (const auto& item : *m) {
        // A null entry passes and reaches `readOne` like an object; strings, numbers and nested
        // arrays are refused.
        if (!item.is_object() && !item.is_null())
            return fail(WrongJsonKind(item, Sprintf("an entry of \"%s\"", key), "an object"));
        T value;
        if (auto st = readOne(item, value); !st) return st;
        out.push_back(std::move(value));
    }
    return {};
}

Status readId(const OrderedJson& j, WorkflowId& id) {
    // The braced list runs every read before the loop looks at the results, so the first failure
    // in list order is reported.
    for (auto st : {ReadOptionalString(j, "name", id.Name), ReadOptionalString(j, "version", id.Version)})
        if (!st) return st;
    return {};
}

Status readAdapter(const OrderedJson& j, AdapterDef& a) {
    for (auto st : {ReadOptionalString(j, "name", a.Name), ReadOptionalString(j, "id", a.Id),
                    ReadOptionalString(j, "version", a.Version), ReadOptionalString(j, "type", a.Type)})
        if (!st) return st;
    return {};
}

}  // namespace

Result<WorkflowDefinition> ParseWorkflowDefinition(std::string_view bytes) {
    auto j = ParseJsonObject(bytes, "the workflow definition");
    if (!j) return j.error();
    WorkflowDefinition def;
    if (auto st = readId(*j, def.Id); !st) return st.error();
    if (auto st = readList(*j, "depends", def.Depends, readId); !st) return st.error();
    if (auto st = readList(*j, "adapters", def.Adapters, readAdapter); !st) return st.error();
    return def;
}

}  // namespace ostrel::pkg
