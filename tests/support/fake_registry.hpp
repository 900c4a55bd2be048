// An in-process stand-in for tests/support/registry_server.py, for the package
// unit tests: answers GETs below its base URL from the files under a directory,
// with the same fault rules and the same error texts as the real client, and
// records the paths asked for. No sockets, no TLS.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "net/status_text.hpp"
#include "pkg/fetcher.hpp"
#include "util/message.hpp"

namespace ostrel::testing {

class FakeRegistry : public pkg::Fetcher {
public:
    explicit FakeRegistry(std::filesystem::path root) : root_(std::move(root)) {}

    std::string BaseUrl() const { return "https://registry.test"; }
    std::string Url(const std::string& path) const { return BaseUrl() + path; }

    // A JSON object from request path to rule: {"status": N}, {"cut": bytes},
    // {"corrupt": true}, as the real server reads them.
    void SetRules(const std::string& json) {
        std::lock_guard lock(mu_);
        rules_ = nlohmann::json::parse(json);
    }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    int CountRequests(const std::string& path) const {
        int n = 0;
        for (const auto& p : Requests()) n += p == path;
        return n;
    }

    Status Get(const std::string& url, const net::BodySink& sink) override {
        if (!url.starts_with(BaseUrl() + "/"))
            return fail(Sprintf("Get %q: Could not resolve host: %s", url, url.substr(0, url.find('/', 8))));
        const std::string path = url.substr(BaseUrl().size());
        nlohmann::json rule = nlohmann::json::object();
        {
            std::lock_guard lock(mu_);
            requests_.push_back(path);
            if (rules_.contains(path)) rule = rules_[path];
        }
        auto badStatus = [&](long code) {
            return fail(Sprintf("received bad status code %d: %s; url=%s", code, net::StatusText(code, ""), url));
        };
        if (rule.contains("status")) return badStatus(rule["status"].get<long>());
        std::ifstream in(root_ / path.substr(1), std::ios::binary);
        if (!in || std::filesystem::is_directory(root_ / path.substr(1))) return badStatus(404);
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string body = buffer.str();
        if (path.ends_with(".json")) {
            for (size_t at; (at = body.find("@BASE_URL@")) != std::string::npos;) body.replace(at, 10, BaseUrl());
        }
        if (rule.value("corrupt", false) && !body.empty())
            for (size_t i = body.size() / 2; i < body.size() && i < body.size() / 2 + 16; ++i) body[i] ^= 0x5a;
        size_t send = rule.contains("cut") ? std::min(body.size(), rule["cut"].get<size_t>()) : body.size();
        constexpr size_t kChunk = 64 * 1024;
        for (size_t at = 0; at < send; at += kChunk)
            if (auto st = sink(std::string_view(body).substr(at, std::min(kChunk, send - at))); !st) return st;
        if (send < body.size())
            return fail(Sprintf("Get %q: transfer closed with %d bytes remaining to read", url, body.size() - send));
        return {};
    }

private:
    std::filesystem::path root_;
    mutable std::mutex mu_;
    nlohmann::json rules_ = nlohmann::json::object();
    std::vector<std::string> requests_;
};

}  // namespace ostrel::testing
