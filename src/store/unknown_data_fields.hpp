// Data members for custom objects that their custom type lacks: the reader skips
// them, this module finds them so that the caller can tell the user.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/schema.hpp"

namespace ostrel {

struct UnknownDataField {
    std::string resource;  // the object's namespace, cleaned, or the list's
    std::string type;      // its custom type
    std::string field;     // the member as cleaned (nested members joined by ".")
    std::string nearest;   // the field it most likely meant; empty when none is close
};

// Fed the flattened pairs of one data section, as CheckedNamespaceTexts gives them
// (in key order), against the declarations and types it is read with. Each field
// is reported once per resource.
class UnknownDataFieldFinder {
public:
    UnknownDataFieldFinder(const SchemaMap& schemas, const CustomTypes& types);

    // `text` is the pair's value as checked JSON text.
    void Pair(const std::string& key, std::string_view text);
    std::vector<UnknownDataField> Take() { return std::move(found_); }

private:
    struct Declaration {
        std::string pattern;  // cleaned declared namespace
        std::string type;
        bool list;
        std::vector<std::string> fields;   // cleaned, lower-cased
        std::vector<std::string> written;  // the same fields as the type names them
    };

    // The members of one list element that its type lacks, in flattened-key order.
    void element(const Declaration& d, const std::string& resource, std::string_view text);
    void note(const Declaration& d, const std::string& resource, const std::string& member);

    std::vector<Declaration> declarations_;
    std::set<std::string> seen_;
    std::vector<UnknownDataField> found_;
};

}  // namespace ostrel
