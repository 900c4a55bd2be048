/*
 * Gets, checks, stores and deletes cache objects over HTTP with libcurl. Each public function
 * fills an Exchange and hands it to perform, which sets up the shared handle, runs the transfer
 * and returns whatever status the server sent. A failed transfer is an error at once, while the
 * meaning of a status is left to the public functions.
 */
#include "net/cache_http.hpp"

#include <cstdlib>

#include "net/shared_handle.hpp"
#include "net/status_text.hpp"
#include "util/cancellation.hpp"
#include "util/message.hpp"

namespace ostrel::net {
namespace {

enum class Method { Get, Head, Put, Delete };

// The state the callbacks share during one transfer. upload is only a view, so the caller's body
// has to stay alive until perform returns.
struct Exchange {
    std::string_view upload;
    size_t uploaded = 0;
    std::string body;
};

// libcurl takes any count other than the one it offered as a write error, so the whole chunk is
// reported as consumed.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    static_cast<Exchange*>(user)->body.append(data, size * count);
    return size * count;
}

// Hands out the next piece and remembers how far it got: 10 bytes through a 4-byte buffer go out
// as 4, 4 and 2. Zero marks the end of the data.
size_t onUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* e = static_cast<Exchange*>(user);
    size_t n = std::min(size * count, e->upload.size() - e->uploaded);
    std::copy_n(e->upload.data() + e->uploaded, n, buffer);
    e->uploaded += n;
    return n;
}

// A nonzero result makes libcurl abort the transfer, so an interrupt does not have to wait for a
// timeout.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return CancellationRequested() ? 1 : 0; }

// A variable that is set but empty counts as unset, so it does not replace the default certificate
// location.
const char* envOrNull(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

const char* methodName(Method m) {
    switch (m) {
        case Method::Get: return "GET";
        case Method::Head: return "HEAD";
        case Method::Put: return "PUT";
        case Method::Delete: return "DELETE";
    }
    return "GET";
}

// The status code of the exchange; the body, when one is read, in `e.body`.
Result<long> perform(Method method, const std::string& url, const CacheHttpOptions& options, Exchange& e) {
    long code = 0;
    auto st = WithSharedHandle([&](const CurlApi& c, CURL* h) -> Status {
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_slist* headers = nullptr;
        if (!options.header.empty()) headers = c.slist_append(nullptr, options.header.c_str());
        c.easy_setopt(h, CURLOPT_URL, url.c_str());
        c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are not followed; a 3xx status goes back to the caller, which reports it as an
        // error.
        c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to match the host name, in addition to the chain
        // check above.
        c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (const char* file = envOrNull("SSL_CERT_FILE")) c.easy_setopt(h, CURLOPT_CAINFO, file);
        if (const char* dir = envOrNull("SSL_CERT_DIR")) c.easy_setopt(h, CURLOPT_CAPATH, dir);
        // Keeps libcurl from using signals for its timeouts, which would disturb a program with
        // several threads.
        c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connectSeconds);
        // Together with the next option, this gives up on a transfer that stays below one byte per
        // second for stallSeconds, well before a long overall limit would.
        c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
        c.easy_setopt(h, CURLOPT_TIMEOUT, options.transferSeconds);
        c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
        c.easy_setopt(h, CURLOPT_WRITEDATA, &e);
        // libcurl calls the progress function only while this option is off.
        c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
        if (headers != nullptr) c.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        switch (method) {
            case Method::Get: c.easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
            case Method::Head: c.easy_setopt(h, CURLOPT_NOBODY, 1L); break;
            case Method::Put:
                c.easy_setopt(h, CURLOPT_UPLOAD, 1L);
                c.easy_setopt(h, CURLOPT_READFUNCTION, &onUpload);
                c.easy_setopt(h, CURLOPT_READDATA, &e);
                c.easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(e.upload.size()));
                break;
            case Method::Delete: c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
        }
        CURLcode rc = c.easy_perform(h);
        c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        // Leave no pointers into this frame behind in the shared handle.
        c.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        // The list has to be detached before it is freed, or the handle would keep a dangling
        // pointer.
        c.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        if (headers != nullptr) c.slist_free_all(headers);
        if (rc != CURLE_OK) {
            // The buffer holds the more detailed message, but libcurl may leave it empty; the
            // general text for the code then stands in.
            std::string why = errbuf[0] != '\0' ? errbuf : c.easy_strerror(rc);
            return fail(Sprintf("%s %q: %s", methodName(method), url, why));
        }
        return {};
    });
    if (!st) return st.error();
    return code;
}

Error badStatus(Method method, const std::string& url, long code) {
    return Error(Sprintf("%s %q: received status %s", methodName(method), url, StatusText(code, "")));
}

}  // namespace

// A 404 is a miss and gives an empty optional without an error, which keeps it apart from a stored
// object with an empty body. Any status other than 200 and 404 is an error, 204 included.
Result<std::optional<std::string>> CacheGet(const std::string& url, const CacheHttpOptions& options) {
    Exchange e;
    auto code = perform(Method::Get, url, options, e);
    if (!code) return code.error();
    if (*code == 404) return std::optional<std::string>();
    if (*code != 200) return fail(badStatus(Method::Get, url, *code));
    return std::optional<std::string>(std::move(e.body));
}

Result<bool> CacheHead(const std::string& url, const CacheHttpOptions& options) {
    Exchange e;
    auto code = perform(Method::Head, url, options, e);
    if (!code) return code.error();
    if (*code == 404) return false;
    if (*code != 200) return fail(badStatus(Method::Head, url, *code));
    return true;
}

Status CachePut(const std::string& url, std::string_view body, const CacheHttpOptions& options) {
    Exchange e;
    e.upload = body;
    auto code = perform(Method::Put, url, options, e);
    if (!code) return code.error();
    // Any 2xx counts as stored, as servers answer an upload with 200, 201 or 204.
    if (*code < 200 || *code > 299) return fail(badStatus(Method::Put, url, *code));
    return {};
}

Status CacheDelete(const std::string& url, const CacheHttpOptions& options) {
    Exchange e;
    auto code = perform(Method::Delete, url, options, e);
    if (!code) return code.error();
    // An object that is already gone counts as deleted, so repeating a delete does not fail.
    if (*code != 404 && (*code < 200 || *code > 299)) return fail(badStatus(Method::Delete, url, *code));
    return {};
}

}  // namespace ostrel::net
