// The request records that callers post to the manager's loop, each carrying
// its own reply sinks.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "manager/reply_sink.hpp"
#include "store/adapters.hpp"
#include "store/compact_list.hpp"
#include "store/expanded_resource.hpp"
#include "util/error.hpp"
#include "util/queue.hpp"
#include "util/value.hpp"

namespace ostrel {

// One value delivered to a reader. Every reader of one write shares its value:
// a large list is not copied once per consumer.
struct GetResponse : ResourceResponse {
    GetResponse(std::string ns, std::shared_ptr<const Value> value) : ns_(std::move(ns)), value_(std::move(value)) {}
    std::string GetNamespace() const override { return ns_; }
    Value GetValue() const override { return *value_; }
    const std::shared_ptr<const Value>& SharedValue() const { return value_; }

private:
    std::string ns_;
    std::shared_ptr<const Value> value_;
};

// The adapters a driver is handed once they are queued.
using AdapterListener = std::shared_ptr<Queue<AdapterPtr>>;
// Holds "Adapter killed by Ostrel Manager" once the manager banishes the adapter.
using KillChan = std::shared_ptr<Queue<Error>>;

// A read of one expanded namespace. It may wait under several entries of the
// wait map; only its first completion counts.
struct GetRequest {
    std::string key;
    Adapter* adapter = nullptr;  // null for the run control
    ReplySink<GetResponse> out;
    ReplySink<Error> err;

    void Done() {
        if (done_) return;
        done_ = true;
        out.Close();
        err.Close();
    }
    void DoneWithError(const Error& e) {
        if (done_) return;
        err.Send(e);
        Done();
    }
    bool IsDone() const { return done_; }

private:
    bool done_ = false;
};
using GetRequestPtr = std::shared_ptr<GetRequest>;

struct SetRequest {
    std::string key;
    std::string name;  // the requester; the `logger` field of the lines the write logs
    Value val;
    bool setOrAppend = false;
    ReplySink<Error> err;
    // Instead of `val`: the elements of a list of custom objects another store gave
    // up, taken over without being read into a value (that store outlives the request).
    std::shared_ptr<MovedElements> elements{};

    void Done() { err.Close(); }
    void DoneWithError(const Error& e) { err.Reply(e); }
};
// A request of the append queue (same record, own handler).
struct AppendRequest {
    SetRequest set;
};

struct RunRequest {
    AdapterPtr parent;  // may be null
    AdapterPtr adapter;
    ReplySink<Error> err;

    void Done() { err.Close(); }
    void DoneWithError(const Error& e) { err.Reply(e); }
};

struct KillRequest {
    Adapter* adapter = nullptr;
    KillChan killChan;
    ReplySink<bool> out;
};

struct FinishRequest {
    Adapter* adapter = nullptr;
};

struct EnableRequest {
    std::vector<std::string> stages;
    ReplySink<bool> out;
};

struct FieldsRequest {
    ReplySink<std::vector<std::string>> out;
};

struct ListenRequest {
    ReplySink<AdapterListener> out;
};

// A driver leaving: answered true (and the listener closed) only when no
// adapter is waiting in it.
struct StopListeningRequest {
    AdapterListener listener;
    ReplySink<bool> out;
};

struct TickRequest {};

// What an adapter's pending reads wait for, as the loop sees it now.
struct WaitReport {
    struct Input {
        std::string ns;
        std::vector<std::string> producers;
    };
    // Inputs without a value that an adapter still registered may produce.
    std::vector<Input> unproduced;
    // The adapters queued or running, which hold the quiet point back.
    std::vector<std::string> running;
};

struct WaitReportRequest {
    const Adapter* adapter = nullptr;
    ReplySink<WaitReport> out;
};

using Request =
    std::variant<KillRequest, FieldsRequest, ListenRequest, AppendRequest, SetRequest, GetRequestPtr, RunRequest,
                 TickRequest, EnableRequest, FinishRequest, StopListeningRequest, WaitReportRequest>;

}  // namespace ostrel
