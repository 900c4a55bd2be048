/*
 * Implements the default adapter, which either sets a configured value under a key or runs a
 * command that produces one target. DefaultAdapterRegister decodes the record, normalises it,
 * writes it back, validates it and builds the adapter. From then on an empty Set.Key selects the
 * target mode in Produces and Execute alike, so both must keep using the same test. Sensitive
 * values are masked on two paths: in the config text given out for display, and in the message
 * logged before the value is stored.
 */
#include "adapters/default_adapter.hpp"

#include "adapters/config_members.hpp"
#include "adapters/install_path.hpp"
#include "adapters/program_run.hpp"
#include "adapters/unknown_config_members.hpp"
#include "log/logger.hpp"
#include "log/secret_mask.hpp"
#include "manager/state.hpp"
#include "util/mask_text.hpp"

namespace ostrel::adapters {

Result<DefaultConfig> DecodeDefaultConfig(const std::string& raw) {
    auto config = ParseConfigObject(raw);
    if (!config) return config.error();
    DefaultConfig c;
    // A missing or null "set" leaves key, value and message at their defaults, which later selects
    // the target mode.
    if (const OrderedJson* set = FindMember(*config, "set"); set != nullptr && !set->is_null()) {
        if (!set->is_object()) {
            return fail(
                NewError("cannot read adapter config member %q: expected an object, got %s", "set", set->type_name()));
        }
        if (auto read = ReadString(*set, "key", c.Set.Key); !read) return read.error();
        ReadAnyValue(*set, "value", c.Set.Value);
        if (auto read = ReadString(*set, "message", c.Set.Message); !read) return read.error();
    }
    for (auto [member, target] : {std::pair{"command", &c.Command}, {"optional", &c.Optional}, {"in", &c.In}}) {
        if (auto read = ReadStringList(*config, member, *target); !read) return read.error();
    }
    if (auto read = ReadString(*config, "target", c.Target); !read) return read.error();
    return c;
}

// "set" and "command" are written even when empty, as {} and []; the other members appear only
// when they hold something.
Result<std::string> EncodeDefaultConfig(const DefaultConfig& c) {
    JsonWriter w(JsonWriter::Options{.indent = false, .escape_html = false});
    w.BeginObject();
    w.Key("set").BeginObject();
    if (!c.Set.Key.empty()) w.Key("key").String(c.Set.Key);
    if (!c.Set.Value.is_null()) w.Key("value").Write(c.Set.Value);
    if (!c.Set.Message.empty()) w.Key("message").String(c.Set.Message);
    w.EndObject();
    WriteStringList(w, "command", c.Command);
    WriteStringListIfAny(w, "optional", c.Optional);
    WriteStringListIfAny(w, "in", c.In);
    if (!c.Target.empty()) w.Key("target").String(c.Target);
    w.EndObject();
    return w.Finish();
}

// Giving both a key and a target passes; the key then wins, as the mode is chosen by whether
// Set.Key is empty.
Status DoValidation(const DefaultConfig& c) {
    if (c.Set.Key.empty() && c.Target.empty()) {
        return fail("'set.key' or 'target' field must be provided for default adapters");
    }
    if (c.Set.Key.find('*') != std::string::npos || c.Target.find('*') != std::string::npos) {
        return fail("wildcard characters (*) are not allowed in 'set.key' and 'target' fields of default adapters");
    }
    return {};
}

Result<AdapterPtr> DefaultAdapterRegister(std::shared_ptr<AdapterConfig> config) {
    auto values = DecodeDefaultConfig(config->Config);
    if (!values) return values.error();
    static constexpr std::string_view kMembers[] = {"set", "command", "optional", "in", "target"};
    static constexpr std::string_view kSetMembers[] = {"key", "value", "message"};
    WarnUnknownConfigMembers(*config, {.top = kMembers, .nested = "set", .inner = kSetMembers});
    // Substitution and the merge of "optional" come before the encoding, so the record written
    // back holds the final command and a single input list.
    if (auto substituted = SubstituteAdapterPath(*config, values->Command); !substituted) {
        return substituted.error();
    }
    if (!values->Optional.empty()) {
        log::Sub(config->Name).Warn("'optional' field is deprecated. Use the 'in' field to request resources.");
        MoveAppend(values->Optional, values->In);
    }
    auto encoded = EncodeDefaultConfig(*values);
    if (!encoded) return encoded.error();
    // The record is rewritten before validation, so it holds the normalised text even when
    // registration then fails.
    config->SetConfig(std::move(*encoded));
    if (auto valid = DoValidation(*values); !valid) return valid.error();
    // Only the target mode runs a program.
    if (values->Set.Key.empty()) {
        if (auto given = RequireCommand(config->Name, values->Command); !given) return given.error();
    }
    return std::make_shared<DefaultAdapter>(std::move(config), std::move(*values));
}

std::vector<std::string> DefaultAdapter::Produces() const {
    return {values_.Set.Key.empty() ? values_.Target : values_.Set.Key};
}

// Returns the stored config text as it is when there is nothing to hide: target mode, a null
// value, or a key that is not sensitive. Otherwise it encodes a copy, leaving values_ with the
// real value that executeSet still needs.
std::string DefaultAdapter::GetMaskedConfig(const std::function<bool(const std::string&)>& isSensitive) const {
    if (values_.Set.Key.empty() || values_.Set.Value.is_null() || !isSensitive(values_.Set.Key)) return GetConfig();
    DefaultConfig masked = values_;
    masked.Set.Value = Value(std::string(kMaskText));
    // The message may quote the value, so it is masked too, with a mask that holds this one value
    // only. When nothing matches, Mask returns false and the message stays as copied.
    log::SecretMask value;
    (void)value.Add(values_.Set.Value);
    if (const auto matcher = value.Matcher()) {
        std::string text;
        if (matcher->Mask(values_.Set.Message, text)) masked.Set.Message = std::move(text);
    }
    auto encoded = EncodeDefaultConfig(masked);
    // The values are those encoded at registration; only the mask text differs.
    return encoded ? *encoded : std::string("{}");
}

Status DefaultAdapter::Execute(State& state) {
    return values_.Set.Key.empty() ? executeTarget(state) : executeSet(state);
}

Status DefaultAdapter::executeSet(State& state) {
    if (values_.Set.Value.is_null()) return fail("default Adapter set.value field cannot be empty or null");
    const std::string name = GetName();
    log::WithField("getLock", name).Info("");
    // Logs "adapterComplete" on scope exit, which is after state.Set has run and also when it
    // fails, so each "getLock" entry gets its counterpart. It refers to the local `name`, which is
    // declared earlier and so destroyed later.
    struct CompleteOnExit {
        const std::string& name;
        ~CompleteOnExit() { log::WithField("adapterComplete", name).Info(""); }
    } complete{name};
    if (!values_.Set.Message.empty()) log::Sub(name).Info(maskedMessage(state));
    return state.Set(name, values_.Set.Key, values_.Set.Value);
}

std::string DefaultAdapter::maskedMessage(State& state) const {
    // The value is masked from here on, not only once the store holds it: the
    // message comes first.
    if (state.IsSensitive(values_.Set.Key)) (void)log::RunSecrets().Add(values_.Set.Value);
    // Taken after the Add above so that it covers this value. It also covers the other values the
    // run holds, so those are masked in the message as well.
    const auto matcher = log::RunSecrets().Matcher();
    std::string masked;
    if (matcher && matcher->Mask(values_.Set.Message, masked)) return masked;
    return values_.Set.Message;
}

Status DefaultAdapter::executeTarget(State& state) {
    std::vector<std::string> inputs = values_.In;
    // Added to a copy, so Consumes-style uses of values_.In do not see it. GetAdapterHome reads
    // this key from the store to find the adapter's directory.
    inputs.push_back("adapter.home");
    return RunWithDataFile(state, *this, ProgramRun{GetName(), values_.Command, {values_.Target}, {}, std::nullopt, 0},
                           inputs, "error occurred while loading resources");
}

}  // namespace ostrel::adapters
