// Starts tests/support/registry_server.py for a test and stops it afterwards.
// The server's CA is trusted through SSL_CERT_FILE while it runs.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace ostrel::testing {

class RegistryServer {
public:
    // Serves `root`; port file, rules and request log live in a directory of the
    // server's own, and so do the certificates unless `certDir` names a directory
    // to share them through (made there on first use).
    explicit RegistryServer(std::string root, std::string certDir = "")
        : root_(std::move(root)), certDir_(certDir.empty() ? work_ / "certs" : std::move(certDir)) {
        std::string script = std::string(OSTREL_SOURCE_DIR) + "/tests/support/registry_server.py";
        std::vector<std::string> args = {"python3",     script,
                                         "--root",      root_,
                                         "--port-file", work_ / "port",
                                         "--cert-dir",  CertDir(),
                                         "--rules",     work_ / "rules.json",
                                         "--log",       work_ / "requests.log"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start the registry server");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (port_ == 0) {
            std::ifstream in(work_ / "port");
            if (!(in >> port_)) port_ = 0;
            if (port_ == 0 && std::chrono::steady_clock::now() > deadline) {
                Stop();
                throw std::runtime_error("registry server did not start");
            }
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        setenv("SSL_CERT_FILE", CaFile().c_str(), 1);
    }
    ~RegistryServer() {
        Stop();
        unsetenv("SSL_CERT_FILE");
    }
    RegistryServer(const RegistryServer&) = delete;
    RegistryServer& operator=(const RegistryServer&) = delete;

    int port() const { return port_; }
    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string& path) const { return BaseUrl() + path; }
    std::string CertDir() const { return certDir_; }
    std::string CaFile() const { return certDir_ + "/ca.pem"; }

    // Replaces the fault rules: a JSON object from request path to rule.
    void SetRules(const std::string& json) const {
        WriteFile(work_ / "rules.tmp", json);
        std::filesystem::rename(work_ / "rules.tmp", work_ / "rules.json");
    }
    // Request paths received so far, in order.
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        for (const auto& [path, port] : RequestsWithPorts()) out.push_back(path);
        return out;
    }
    // The same with the client port each request came from.
    std::vector<std::pair<std::string, int>> RequestsWithPorts() const {
        std::vector<std::pair<std::string, int>> out;
        std::ifstream in(work_ / "requests.log");
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("GET ")) continue;
            auto sp = line.rfind(' ');
            out.emplace_back(line.substr(4, sp - 4), std::stoi(line.substr(sp + 1)));
        }
        return out;
    }
    int CountRequests(const std::string& path) const {
        int n = 0;
        for (const auto& p : Requests()) n += p == path;
        return n;
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    TempDir work_;
    std::string root_;
    std::string certDir_;
    pid_t pid_ = 0;
    int port_ = 0;
};

}  // namespace ostrel::testing
