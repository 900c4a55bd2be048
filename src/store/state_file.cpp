/*
 * Reads the JSON state file into a record and writes the record back. Reading narrows step by step
 * from path to text to top-level members, and each member is then handled by name, with the data
 * section going straight into a store. The file's own schema and types are merely kept in the
 * record: its data is read against the declarations of the storage passed in, or against the
 * built-in ones without it. Writing streams the record through a JSON writer into a file that
 * replaces the old one at the end.
 */
#include "store/state_file.hpp"

#include <algorithm>

#include "store/data_section.hpp"
#include "store/record_reader.hpp"
#include "util/file_system.hpp"
#include "util/json_reader.hpp"
#include "util/message.hpp"

namespace ostrel {

namespace {

Error notArray(const OrderedJson& j, std::string_view what) {
    return WrongJsonKind(j, Sprintf("\"%s\" of the state file", what), "an array");
}

// The declarations a data section is read against.
struct Declarations {
    // Filled only when there are custom types, the one case in which it is used.
    SchemaMap schemas;
    // Borrowed from the caller's storage, which must outlive the reading; null when the data is
    // not read against a storage.
    const CustomTypes* types = nullptr;
};

// Reads one member of the state file into `file`; `data` receives the data section.
Status readMember(StateFile& file, const std::shared_ptr<Storage>& data, const JsonMember& member, DataSection section,
                  const Declarations& against) {
    const std::string& name = member.name;
    if (MemberNameIs(name, "data")) {
        // Data then stays the empty store set up by StateFromMembers, even if the file says null
        // here.
        if (section == DataSection::Skip) return {};
        // The whole text is checked already: the section is read from it, value by value.
        if (member.text == "null") {
            // An explicit null is told apart from a missing member, which leaves an empty store in
            // place.
            file.Data.reset();
            return {};
        }
        auto pairs = CheckedNamespaceTexts(member.text);
        if (!pairs) return pairs.error();
        // Without custom types there are no object fields to compare, so the search is skipped.
        if (against.types != nullptr && !against.types->empty()) {
            UnknownDataFieldFinder finder(against.schemas, *against.types);
            for (const auto& [key, text] : *pairs) finder.Pair(key, text);
            auto unknown = finder.Take();
            file.UnknownDataFields.insert(file.UnknownDataFields.end(), std::make_move_iterator(unknown.begin()),
                                          std::make_move_iterator(unknown.end()));
        }
        file.Data = data;
        return data->UnmarshalTexts(*pairs, &file.MaskedValues);
    }
    // Names outside this list are ignored without parsing their text. A name added here also needs
    // its own branch below, since the last else takes whatever remains as "stages".
    static constexpr std::string_view kRecords[] = {"schema",  "types",    "name",  "version",
                                                    "depends", "adapters", "stages"};
    if (std::ranges::none_of(kRecords, [&](std::string_view r) { return MemberNameIs(name, r); })) return {};
    auto parsed = ParseOrderedJson(member.text);
    if (!parsed) return parsed.error();
    const OrderedJson& v = *parsed;
    if (MemberNameIs(name, "schema")) {
        auto schemas = ReadSchemaMap(v, "schema", true);
        if (!schemas) return schemas.error();
        file.Schema = std::move(*schemas);
    } else if (MemberNameIs(name, "types")) {
        auto types = ReadTypes(v);
        if (!types) return types.error();
        file.Types = std::move(*types);
    } else if (MemberNameIs(name, "name")) {
        auto s = JsonString(v, "\"name\" of the state file");
        if (!s) return s.error();
        file.Name = std::move(*s);
    } else if (MemberNameIs(name, "version")) {
        auto s = JsonString(v, "\"version\" of the state file");
        if (!s) return s.error();
        file.Version = std::move(*s);
    } else if (MemberNameIs(name, "depends")) {
        // Null is let through like an array; other kinds are refused. The list is cleared first,
        // so a repeated member replaces the earlier entries and does not add to them.
        if (!v.is_null() && !v.is_array()) return fail(notArray(v, "depends"));
        file.Depends.clear();
        for (const auto& e : v) {
            auto info = ReadWorkflowInfo(e);
            if (!info) return info.error();
            file.Depends.push_back(std::move(*info));
        }
    } else if (MemberNameIs(name, "adapters")) {
        if (!v.is_null() && !v.is_array()) return fail(notArray(v, "adapters"));
        file.Adapters.clear();
        // Counts by index because the error names the position, starting from 0.
        for (size_t i = 0; i < v.size(); ++i) {
            // A missing record cannot become an adapter.
            if (v[i].is_null()) return fail(Sprintf("the adapter record at position %d is null", i));
            auto config = ReadAdapterConfig(v[i]);
            if (!config) return config.error();
            file.Adapters.push_back(std::move(*config));
        }
    } else {
        if (!v.is_null() && !v.is_array()) return fail(notArray(v, "stages"));
        file.Stages.clear();
        for (const auto& e : v) {
            auto s = JsonString(e, "an entry of \"stages\"");
            if (!s) return s.error();
            file.Stages.push_back(std::move(*s));
        }
    }
    return {};
}

}  // namespace

// The path serves only the message for text that cannot be split into members; errors from inside
// a member are passed on as they are.
Result<StateFile> StateFromText(std::string_view text, const std::string& path, const Storage* storage,
                                ValueReading reading, DataSection section) {
    auto members = ReadJsonObjectMembers(text);
    if (!members) return fail(Sprintf("failed to load state file %s: %s", path, members.error().text()));
    return StateFromMembers(*members, storage, reading, section);
}

// Prepares the store that receives the data, then feeds the members through in the order listed
// and stops at the first error, returning no partial record.
Result<StateFile> StateFromMembers(const std::vector<JsonMember>& members, const Storage* storage, ValueReading reading,
                                   DataSection section) {
    std::shared_ptr<Storage> data;
    Declarations against;
    // Without a storage, or when the data is skipped, a new store with just the built-in
    // declarations is enough.
    if (storage != nullptr && section == DataSection::Read) {
        // The store's declarations were checked as they were made: copied, not made again.
        data = std::make_shared<Storage>(storage->DeclarationsOnly(reading));
        against.types = &storage->GetTypes();
        // Schema() builds a whole new map, so it is called only when readMember will need it.
        if (!against.types->empty()) against.schemas = storage->Schema();
    } else {
        auto created = Storage::NewStorage(reading);
        if (!created) return created.error();
        data = std::make_shared<Storage>(std::move(*created));
    }
    StateFile file;
    // Set before the members are read, so a file with no "data" member still yields a usable
    // store.
    file.Data = data;
    for (const auto& member : members) {
        if (auto ok = readMember(file, data, member, section, against); !ok) return ok.error();
    }
    return file;
}

Result<StateFile> StateFromFile(const std::string& path, const Storage* storage, ValueReading reading,
                                DataSection section) {
    auto content = ReadDataFile(path);
    if (!content) return content.error();
    return StateFromText(*content, path, storage, reading, section);
}

// Empty members are left out, and reading a file without them gives the same empty fields again.
// UnknownDataFields and MaskedValues describe a reading and are not written. On an error the
// writer has already received part of the output, so the caller must discard it.
Status StateFile::WriteJson(JsonWriter& w) const {
    w.BeginObject();
    if (!Schema.empty()) {
        w.Key("schema");
        WriteSchemaMapJson(w, Schema);
    }
    if (!Types.empty()) {
        w.Key("types");
        WriteTypesJson(w, Types);
    }
    if (!Name.empty()) w.Key("name").String(Name);
    if (!Version.empty()) w.Key("version").String(Version);
    if (!Depends.empty()) {
        w.Key("depends").BeginArray();
        for (const auto& d : Depends) WriteWorkflowInfoJson(w, d);
        w.EndArray();
    }
    if (Data) {
        w.Key("data");
        // Asks for unmasked values: a sensitive value written as the mask text would be skipped
        // when the file is read again.
        if (auto ok = Data->WriteJson(w, false); !ok) return ok;
    }
    if (!Adapters.empty()) {
        w.Key("adapters").BeginArray();
        // Entries must not be null; the reader refuses null adapter records for the same reason.
        for (const auto& a : Adapters) WriteAdapterConfigJson(w, *a);
        w.EndArray();
    }
    if (!Stages.empty()) {
        w.Key("stages").BeginArray();
        for (const auto& s : Stages) w.String(s);
        w.EndArray();
    }
    w.EndObject();
    return {};
}

// Builds the whole text in memory, unlike ToFile, and adds the final newline that WriteJsonFile
// writes itself.
Result<std::string> StateFile::ToJson() const {
    JsonWriter w;
    if (auto ok = WriteJson(w); !ok) return ok.error();
    auto text = w.Finish();
    if (!text) return text;
    return *text + "\n";
}

Status StateFile::ToFile(const std::string& path, mode_t mode) const {
    return WriteJsonFile(
        path, [this](JsonWriter& w) { return WriteJson(w); }, mode);
}

// Every failure returns before Commit, which is what keeps the old file in place. Errors from body
// are passed on unchanged.
Status WriteJsonFile(const std::string& path, const std::function<Status(JsonWriter&)>& body, mode_t mode) {
    auto file = AtomicFile::Create(path, mode);
    if (!file) return file.error();
    // The writer hands its output to the file in pieces, so a large record need not be held as one
    // text. The lambda refers to file, which is declared first and so outlives the writer.
    JsonWriter w(JsonWriter::Options{}, [&file](std::string_view piece) { return file->Write(piece); });
    if (auto ok = body(w); !ok) return ok;
    // The newline below bypasses the writer, so whatever it still buffers has to reach the file
    // first.
    if (auto ok = w.Flush(); !ok) return ok;
    if (auto ok = file->Write("\n"); !ok) return ok;
    return file->Commit();
}

}  // namespace ostrel
