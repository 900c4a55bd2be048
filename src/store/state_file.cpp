#include "store/state_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "store/record_reader.hpp"
#include "util/message.hpp"

namespace ostrel {

namespace {

Error os_error(std::string_view op, const std::string& path, int err) {
    std::string text = Sprintf("%s %s: %s", op, path, std::strerror(err));
    if (err == ENOENT) return Error(std::move(text), ErrNotExist());
    return Error(std::move(text));
}

Result<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error("open", path, errno));
    std::string content;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(os_error("read", path, err));
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

Status write_file(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_error("open", path, errno));
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(os_error("write", path, err));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(os_error("close", path, errno));
    return {};
}

Error not_array(const OrderedJson& j, std::string_view what) {
    return Error(Sprintf("json: cannot unmarshal %s into field StateFile.%s of type array", std::string(j.type_name()),
                         what));
}

// Reads one member of the state file into `file`; `data` receives the data section.
Status read_member(StateFile& file, const std::shared_ptr<Storage>& data, const std::string& name,
                   const OrderedJson& v) {
    if (MemberNameIs(name, "schema")) {
        auto schemas = ReadSchemaMap(v, "schema", true);
        if (!schemas) return std::unexpected(schemas.error());
        file.Schema = std::move(*schemas);
    } else if (MemberNameIs(name, "types")) {
        auto types = ReadTypes(v);
        if (!types) return std::unexpected(types.error());
        file.Types = std::move(*types);
    } else if (MemberNameIs(name, "name")) {
        auto s = JsonString(v, "StateFile.name");
        if (!s) return std::unexpected(s.error());
        file.Name = std::move(*s);
    } else if (MemberNameIs(name, "version")) {
        auto s = JsonString(v, "StateFile.version");
        if (!s) return std::unexpected(s.error());
        file.Version = std::move(*s);
    } else if (MemberNameIs(name, "depends")) {
        if (!v.is_null() && !v.is_array()) return std::unexpected(not_array(v, "depends"));
        file.Depends.clear();
        for (const auto& e : v) {
            auto info = ReadWorkflowInfo(e);
            if (!info) return std::unexpected(info.error());
            file.Depends.push_back(std::move(*info));
        }
    } else if (MemberNameIs(name, "data")) {
        if (v.is_null()) {
            file.Data.reset();
            return {};
        }
        file.Data = data;
        return data->UnmarshalValue(JsonToValue(v));
    } else if (MemberNameIs(name, "adapters")) {
        if (!v.is_null() && !v.is_array()) return std::unexpected(not_array(v, "adapters"));
        file.Adapters.clear();
        for (size_t i = 0; i < v.size(); ++i) {
            // A missing record cannot become an adapter.
            if (v[i].is_null()) return fail(Sprintf("the adapter record at position %d is null", i));
            auto config = ReadAdapterConfig(v[i]);
            if (!config) return std::unexpected(config.error());
            file.Adapters.push_back(std::move(*config));
        }
    } else if (MemberNameIs(name, "stages")) {
        if (!v.is_null() && !v.is_array()) return std::unexpected(not_array(v, "stages"));
        file.Stages.clear();
        for (const auto& e : v) {
            auto s = JsonString(e, "StateFile.stages");
            if (!s) return std::unexpected(s.error());
            file.Stages.push_back(std::move(*s));
        }
    }
    return {};
}

}  // namespace

Result<StateFile> StateFromFile(const std::string& path, const Storage* storage, bool jsonExtended) {
    auto content = read_file(path);
    if (!content) return std::unexpected(content.error());
    return StateFromText(*content, storage, jsonExtended);
}

Result<StateFile> StateFromText(std::string_view text, const Storage* storage, bool jsonExtended) {
    auto created = Storage::NewStorage(jsonExtended);
    if (!created) return std::unexpected(created.error());
    auto data = std::make_shared<Storage>(std::move(*created));
    if (storage != nullptr) {
        const SchemaMap schemas = storage->Schema();
        if (auto ok = data->Initialize(&schemas, &storage->Types); !ok) return std::unexpected(ok.error());
    }
    auto json = ParseOrderedJson(text, true);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object() && !json->is_null()) {
        return fail(Sprintf("json: cannot unmarshal %s into Go value of type StateFile", std::string(json->type_name())));
    }
    StateFile file;
    file.Data = data;
    if (json->is_object()) {
        for (const auto& [name, v] : json->items()) {
            if (auto ok = read_member(file, data, name, v); !ok) return std::unexpected(ok.error());
        }
    }
    return file;
}

Result<std::string> StateFile::ToJson() const {
    JsonWriter w;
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
        auto tree = Data->Get("");
        if (!tree) return std::unexpected(tree.error());
        w.Key("data").Write(*tree);
    }
    if (!Adapters.empty()) {
        w.Key("adapters").BeginArray();
        for (const auto& a : Adapters) WriteAdapterConfigJson(w, *a);
        w.EndArray();
    }
    if (!Stages.empty()) {
        w.Key("stages").BeginArray();
        for (const auto& s : Stages) w.String(s);
        w.EndArray();
    }
    w.EndObject();
    auto text = w.Finish();
    if (!text) return text;
    return *text + "\n";
}

Status StateFile::ToFile(const std::string& path) const {
    auto text = ToJson();
    if (!text) return std::unexpected(text.error());
    return write_file(path, *text);
}

}  // namespace ostrel
