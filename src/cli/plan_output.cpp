// The plan as console text and as one JSON object.
#include "cli/plan.hpp"
#include "util/json_writer.hpp"

namespace ostrel::cli {

namespace {

// Shared by both forms. PlanText adds the final full stop itself, so the text must not end with
// one.
constexpr std::string_view kRuntimeNote = "adapters may add stages and adapters at run time, which no plan can show";

// Joins with ", " and falls back to `none` for an empty list: {"a", "b"} gives "a, b", and {}
// gives "nothing" unless the caller passes another word.
std::string listed(const std::vector<std::string>& names, std::string_view none = "nothing") {
    if (names.empty()) return std::string(none);
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Where an input that has neither a value nor a producer ends up; empty otherwise.
std::string missingOutcome(const PlannedInput& input) {
    // Must come before the test of `declared`: BuildPlan also marks a built-in value as
    // undeclared, so the other order would report it as a missing resource.
    if (input.builtIn) return "";
    if (!input.declared) return "not declared: the read finds no resource (\"resource not found\")";
    // A value or a producer settles the input, so a default adapter is named only when neither
    // exists.
    if (input.hasValue || !input.producers.empty()) return "";
    if (!input.defaultAdapter.empty()) return "filled by the default adapter " + input.defaultAdapter;
    return "no value: the read ends with \"resource not initialized\"";
}

Value names(const std::vector<std::string>& list) { return Value(list); }

// Puts `indent` before each line and ends each with a newline, whether or not the input ends with
// one: "a\nb" and "a\nb\n" both give two full lines. Empty input gives an empty string.
std::string indented(const std::string& lines, std::string_view indent) {
    std::string out;
    std::size_t start = 0;
    while (start < lines.size()) {
        auto end = lines.find('\n', start);
        // The last line may lack a newline. Taking the end of the text instead sets `start` to
        // size + 1 below, which ends the loop.
        if (end == std::string::npos) end = lines.size();
        out.append(indent).append(lines, start, end - start).append("\n");
        start = end + 1;
    }
    return out;
}

}  // namespace

// Builds the whole text in memory from the finished plan. Cache keys and warnings get a section
// only when there are some, while the other headings are printed with a placeholder or an empty
// body.
std::string PlanText(const RunPlan& plan) {
    std::string out = "Plan of the run (nothing is started):\n";
    out += "Stages: " + listed(plan.stages, "none") + "\n";
    for (const auto& stage : plan.stages) {
        std::vector<std::string> in;
        // A plain comparison is enough because BuildPlan puts both the stage list and each
        // adapter's stage in lower case. A stage without adapters still gets its line.
        for (const auto& a : plan.adapters)
            if (a.stage == stage) in.push_back(a.name);
        out += "  " + stage + ": " + listed(in, "no adapters") + "\n";
    }
    out += "Adapters:\n";
    for (const auto& a : plan.adapters) {
        out += "  " + a.name + " (" + a.type + ", stage " + a.stage + ")\n";
        out += "    consumes: " + listed(a.consumes) + "\n";
        out += "    produces: " + listed(a.produces) + "\n";
        out += "    waits for: " + listed(a.after) + "\n";
        if (!a.cacheKey.empty()) out += "    result cache key of:\n" + indented(a.cacheKey, "      ");
        // `start` stays empty only for adapters that the ordering could not place, the same ones
        // that are listed in `cycle`.
        out += "    starts: " + (a.start.empty() ? std::string("never (in a cycle)") : a.start) + "\n";
    }
    out += "Order:\n";
    for (std::size_t i = 0; i < plan.waves.size(); ++i)
        out += "  " + std::to_string(i + 1) + ": " + listed(plan.waves[i]) + "\n";
    if (!plan.cycle.empty()) out += "  in a cycle, never started: " + listed(plan.cycle) + "\n";

    std::vector<std::string> valued;
    std::string missing;
    for (const auto& input : plan.inputs) {
        if (input.hasValue) valued.push_back(input.ns);
        // Rows are collected first because the heading depends on whether there are any. An input
        // with a producer but no value yet, or a built-in one, appears in neither list.
        if (auto outcome = missingOutcome(input); !outcome.empty())
            missing += "  " + input.ns + " (read by " + listed(input.consumers) + "): " + outcome + "\n";
    }
    out += "Inputs with a value: " + listed(valued, "none") + "\n";
    // With no rows the heading line ends in " none"; otherwise it ends at the colon and the rows
    // follow, each with its own newline.
    out += "Inputs without a value or producer:" + std::string(missing.empty() ? " none\n" : "\n") + missing;
    if (!plan.warnings.empty()) {
        out += "Warnings:\n";
        for (const auto& w : plan.warnings) out += "  " + w + "\n";
    }
    out += "Note: " + std::string(kRuntimeNote) + ".\n";
    return out;
}

// Carries the same facts as PlanText. Optional texts that are empty become a default Value rather
// than being left out, so each object of a list has the same keys. `start` is the exception: it is
// passed on as an empty string for an adapter in a cycle.
Result<std::string> PlanJson(const RunPlan& plan) {
    ValueList adapters;
    for (const auto& a : plan.adapters) {
        adapters.push_back(Value(ValueMap{{"name", Value(a.name)},
                                          {"type", Value(a.type)},
                                          {"stage", Value(a.stage)},
                                          {"consumes", names(a.consumes)},
                                          {"produces", names(a.produces)},
                                          {"after", names(a.after)},
                                          {"cacheKey", a.cacheKey.empty() ? Value() : Value(a.cacheKey)},
                                          {"start", Value(a.start)}}));
    }
    ValueList waves;
    for (const auto& w : plan.waves) waves.push_back(names(w));
    ValueList inputs;
    for (const auto& input : plan.inputs) {
        const std::string outcome = missingOutcome(input);
        inputs.push_back(
            Value(ValueMap{{"namespace", Value(input.ns)},
                           {"consumers", names(input.consumers)},
                           {"declared", Value(input.declared)},
                           {"builtIn", Value(input.builtIn)},
                           {"hasValue", Value(input.hasValue)},
                           {"producers", names(input.producers)},
                           {"defaultAdapter", input.defaultAdapter.empty() ? Value() : Value(input.defaultAdapter)},
                           {"missing", outcome.empty() ? Value() : Value(outcome)}}));
    }
    const Value body(ValueMap{{"stages", names(plan.stages)},
                              {"adapters", Value(std::move(adapters))},
                              {"waves", Value(std::move(waves))},
                              {"cycle", names(plan.cycle)},
                              {"inputs", Value(std::move(inputs))},
                              {"warnings", names(plan.warnings)},
                              {"note", Value(std::string(kRuntimeNote))}});
    // No indentation, because the result is promised to be on one line.
    JsonWriter writer(JsonWriter::Options{.indent = false});
    writer.BeginObject().Key("plan").Write(body).EndObject();
    // The chained writer calls are not checked one by one; the Result of Finish is what the caller
    // gets.
    return writer.Finish();
}

}  // namespace ostrel::cli
