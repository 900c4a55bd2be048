// Root registries and sub-registries as read from their JSON files.
#pragma once

#include <map>
#include <string>

namespace ostrel::pkg {

struct Registry {
    std::string name;
    std::string published;
    std::map<std::string, std::string> labels;
    std::map<std::string, std::string> variables;
};

struct OstrelRegistry : Registry {
    std::string url;
    std::map<std::string, std::string> tools;
    std::map<std::string, std::string> workflows;
    std::map<std::string, std::string> adapters;
    std::string Path;             // the local file it was read from; not part of the JSON
    bool hasItemMembers = false;  // whether "tools", "workflows" or "adapters" is there, empty or not
};

struct Downloadable {
    std::string url;
    std::string min;
    std::string max;
    std::map<std::string, std::string> sha256;  // platform name to digest
};

struct SubRegistry : Registry {
    std::map<std::string, Downloadable> versions;
};

}  // namespace ostrel::pkg
