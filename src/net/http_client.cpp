/*
 * Performs HTTP GETs through one libcurl handle shared by the whole process. Client::Get takes the
 * mutex, resets the handle, sets its options and runs the transfer, while the callbacks report
 * back through a Transfer on its stack. The header callback records the status, the body callback
 * then passes only 200 bodies to the sink, and the progress callback polls for cancellation.
 * Client::Use lends the same handle to other kinds of request under the same mutex. That mutex is
 * not recursive, so a sink must not start another request here.
 */
#include "net/http_client.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "net/curl_api.hpp"
#include "net/progress_line.hpp"
#include "net/shared_handle.hpp"
#include "net/status_text.hpp"
#include "util/cancellation.hpp"
#include "util/message.hpp"

namespace ostrel::net {
namespace {

// State of one request, shared by Get and its callbacks. A callback can only tell libcurl to stop,
// so sinkError and cancelled keep the real cause for Get to report.
struct Transfer {
    const BodySink* sink = nullptr;
    long code = 0;
    std::string reason;
    std::optional<Error> sinkError;
    bool cancelled = false;
    ProgressLine progress;
};

// Every response's status line comes through here; after redirects the last one counts.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        auto sp = line.find(' ');
        // Cleared first, so a response after a redirect inherits nothing from the one before it.
        t->code = 0;
        t->reason.clear();
        if (sp != std::string_view::npos) {
            // "HTTP/1.1 404 Not Found" leaves "404 Not Found" here, giving code 404 and reason
            // "Not Found". "HTTP/2 200 " gives code 200 and an empty reason.
            auto rest = line.substr(sp + 1);
            while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
            size_t n = 0;
            while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') t->code = t->code * 10 + (rest[n++] - '0');
            if (n < rest.size() && rest[n] == ' ') t->reason = std::string(rest.substr(n + 1));
        }
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Claiming the skipped bytes as handled lets the transfer end normally, so Get can report the
    // status instead of a write error.
    if (t->code != 200) return n;  // an error page is not payload
    if (auto st = (*t->sink)(std::string_view(data, n)); !st) {
        t->sinkError = st.error();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// Called about once a second even while the server sends nothing, so an
// interrupt ends a stalled transfer too.
int onProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (CancellationRequested()) {
        t->cancelled = true;
        // A non-zero return makes easy_perform stop and fail.
        return 1;
    }
    t->progress.Update(received, total);
    return 0;
}

// An empty variable counts as unset, so it does not replace libcurl's default CA location.
const char* envOrNull(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

// The one handle of the process; curl keeps its connection cache across resets.
class Client {
public:
    Status Get(const std::string& url, const BodySink& sink) {
        std::lock_guard lock(mu_);
        auto api = LoadCurl();
        if (!api) return api.error();
        const CurlApi& c = **api;
        // Created on first use; if that fails handle_ stays null and the next call tries again.
        if (handle_ == nullptr && (handle_ = c.easy_init()) == nullptr) return fail("cannot create an HTTP handle");
        // Drops whatever the previous request set, callback pointers included, so every option
        // needed must be set again below.
        c.easy_reset(handle_);

        Transfer t;
        t.sink = &sink;
        char errbuf[CURL_ERROR_SIZE] = {0};
        c.easy_setopt(handle_, CURLOPT_URL, url.c_str());
        c.easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
        c.easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
        c.easy_setopt(handle_, CURLOPT_MAXREDIRS, 10L);
        // Registry URLs come from downloaded files: never let them reach other schemes.
        c.easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
        c.easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        c.easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
        c.easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
        if (const char* file = envOrNull("SSL_CERT_FILE")) c.easy_setopt(handle_, CURLOPT_CAINFO, file);
        if (const char* dir = envOrNull("SSL_CERT_DIR")) c.easy_setopt(handle_, CURLOPT_CAPATH, dir);
        // Signal-based time-outs in name lookup do not work reliably once a program has several
        // threads.
        c.easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        c.easy_setopt(handle_, CURLOPT_ERRORBUFFER, errbuf);
        c.easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &onHeader);
        c.easy_setopt(handle_, CURLOPT_HEADERDATA, &t);
        c.easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &onBody);
        c.easy_setopt(handle_, CURLOPT_WRITEDATA, &t);
        // Progress callbacks are off by default; without this line onProgress, and cancellation
        // with it, would not run.
        c.easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
        c.easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &onProgress);
        c.easy_setopt(handle_, CURLOPT_XFERINFODATA, &t);

        CURLcode rc = c.easy_perform(handle_);
        t.progress.Finish();
        // Leave no pointers into this frame behind in the reused handle.
        c.easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);
        // The order matters: a sink error or an interrupt also makes rc a failure, so both are
        // looked at before the generic libcurl message.
        if (t.sinkError) return fail(*t.sinkError);
        if (t.cancelled) return fail(Errorf(ErrInterrupted(), "Get %q", url));
        if (rc != CURLE_OK) {
            // errbuf starts out empty, so an empty one here means libcurl gave no detail and the
            // general text for rc is used.
            std::string why = errbuf[0] != '\0' ? errbuf : c.easy_strerror(rc);
            return fail(Sprintf("Get %q: %s", url, why));
        }
        if (t.code != 200)
            return fail(Sprintf("received bad status code %d: %s; url=%s", t.code, StatusText(t.code, t.reason), url));
        return {};
    }

    // Locks and resets as Get does, then leaves the request to `use`. The mutex is held until
    // `use` returns, so it must not call HttpGet or WithSharedHandle itself.
    Status Use(const HandleUse& use) {
        std::lock_guard lock(mu_);
        auto api = LoadCurl();
        if (!api) return api.error();
        if (handle_ == nullptr && (handle_ = (*api)->easy_init()) == nullptr)
            return fail("cannot create an HTTP handle");
        (*api)->easy_reset(handle_);
        return use(**api, handle_);
    }

private:
    std::mutex mu_;
    CURL* handle_ = nullptr;
};

Client& client() {
    static Client* c = new Client;  // lives for the process, like the connections it holds
    return *c;
}

}  // namespace

Status HttpGet(const std::string& url, const BodySink& sink) { return client().Get(url, sink); }

Status WithSharedHandle(const HandleUse& use) { return client().Use(use); }

// Bytes gathered before a failure are dropped: the caller gets the error alone, not a partial
// body.
Result<std::string> CollectBody(const std::function<Status(const BodySink& sink)>& get) {
    std::string body;
    auto st = get([&](std::string_view chunk) -> Status {
        body.append(chunk);
        return {};
    });
    if (!st) return st.error();
    return body;
}

Result<std::string> HttpGetText(const std::string& url) {
    return CollectBody([&](const BodySink& sink) { return HttpGet(url, sink); });
}

}  // namespace ostrel::net
