/*
 * Drives the download client against a local registry server over real sockets, then checks the
 * URL policy, the environment settings and the SHA-256 helper on their own. Fixture tests write
 * files under a temporary directory, steer the server with JSON rules keyed by path, fetch through
 * HttpGet or HttpGetText, and compare the result, the error text and the server's request log.
 * Limits come from environment variables that the whole process shares, so a test sets one before
 * the call that reads it and puts it back before its assertions, which may return early.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "net/http_client.hpp"
#include "net/sha256.hpp"
#include "net/transfer_limits.hpp"
#include "support/registry_server.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace ostrel::net {
namespace {

using ostrel::testing::RegistryServer;
using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

// GoogleTest builds a new instance for each TEST_F, so the directory, the rules and the request
// counts of one test do not carry over to the next.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(root_ / "hello.txt", "hello, registry\n");
        WriteFile(root_ / "reg.json", "{\"url\": \"@BASE_URL@/x\"}");
        std::string big(3 << 20, '\0');
        // The byte is the low eight bits of i * 7: index 37 gives 259, stored as 3. As 7 is odd,
        // the pattern runs through all 256 values before it repeats, so a piece shifted by
        // anything but a multiple of 256 changes the digest.
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
        WriteFile(root_ / "big.bin", big);
        // Computed from the buffer in memory, which gives the download test a reference that never
        // went through the network.
        bigDigest_ = *Sha256Hex(big);
    }

    // Must stay above server_: members are built in declaration order and server_ takes its path
    // from root_. Destruction runs in reverse, so the server object goes before the directory
    // object.
    TempDir root_;
    RegistryServer server_{root_.path().string()};
    std::string bigDigest_;
};

TEST_F(HttpTest, StreamsTheBodyOfAnOkResponse) {
    auto text = HttpGetText(server_.Url("/hello.txt"));
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "hello, registry\n");

    auto hash = Sha256::Create();
    ASSERT_TRUE(hash) << hash.error().text();
    size_t chunks = 0, total = 0;
    // The sink sees the body piece by piece, and an empty Status tells the client to carry on.
    // Hashing inside it checks content and order without holding the 3 MiB in one string.
    auto st = HttpGet(server_.Url("/big.bin"), [&](std::string_view c) -> Status {
        hash->Update(c.data(), c.size());
        ++chunks;
        total += c.size();
        return {};
    });
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(total, size_t{3} << 20);
    EXPECT_GT(chunks, 1u) << "the body must arrive in pieces, not as one buffer";
    EXPECT_EQ(hash->HexDigest(), bigDigest_);
}

TEST_F(HttpTest, BadStatusesAndTransportFaults) {
    server_.SetRules(R"({"/missing.txt": {"status": 404}, "/boom": {"status": 500},
                         "/loop": {"redirect_loop": true}, "/cut": {"cut": 1000}})");
    // The file is much longer than the 1000 in the "/cut" rule, so the response ends early and the
    // client has to report an error, not hand back a shortened text.
    WriteFile(root_ / "cut", std::string(100000, 'x'));
    struct Case {
        std::string path;
        std::string want;
    };
    // The first two cases reach 404 by different routes, one through a rule and one because no
    // such file exists, and must read the same apart from the URL.
    const Case cases[] = {
        {"/missing.txt", "received bad status code 404: 404 Not Found; url=" + server_.Url("/missing.txt")},
        {"/nothing-here", "received bad status code 404: 404 Not Found; url=" + server_.Url("/nothing-here")},
        {"/boom", "received bad status code 500: 500 Internal Server Error; url=" + server_.Url("/boom")},
    };
    for (const auto& c : cases) {
        std::string received;
        auto st = HttpGet(server_.Url(c.path), [&](std::string_view chunk) -> Status {
            received.append(chunk);
            return {};
        });
        ASSERT_FALSE(st) << c.path;
        EXPECT_EQ(st.error().text(), c.want);
        EXPECT_EQ(received, "") << "an error page must not reach the sink";
    }
    // These fail in the transfer, not through a status code, so the error takes the Get "url":
    // prefix. Only that prefix is compared here; the redirect wording is checked in full in the
    // scheme test.
    for (const char* path : {"/loop", "/cut"}) {
        auto st = HttpGetText(server_.Url(path));
        ASSERT_FALSE(st) << path;
        EXPECT_TRUE(st.error().text().starts_with("Get \"" + server_.Url(path) + "\": ")) << st.error().text();
    }
}

TEST_F(HttpTest, ReusesTheConnection) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(HttpGetText(server_.Url("/hello.txt")));
    auto requests = server_.RequestsWithPorts();
    // Has to be an ASSERT, since the lines below index the first three entries. Equal client ports
    // across the three requests mean they shared one connection.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].second, requests[1].second);
    EXPECT_EQ(requests[1].second, requests[2].second);
}

TEST_F(HttpTest, FollowsRedirects) {
    server_.SetRules(R"({"/old": {"redirect": "/hello.txt"}})");
    auto text = HttpGetText(server_.Url("/old"));
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "hello, registry\n");
    EXPECT_EQ(server_.CountRequests("/hello.txt"), 1);
}

TEST_F(HttpTest, RedirectsArePassedThroughTheSchemeCheck) {
    // Same host and port as the server, but with the http scheme, so the redirect target differs
    // from an accepted URL only in what the scheme check looks at.
    const std::string plain = "http://127.0.0.1:" + std::to_string(server_.port()) + "/hello.txt";
    server_.SetRules(R"({"/to-plain": {"redirect": ")" + plain + R"("}, "/loop": {"redirect_loop": true}})");
    auto st = HttpGetText(server_.Url("/to-plain"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("refusing to fetch \"" + plain + "\"")) << st.error().text();
    EXPECT_EQ(server_.CountRequests("/hello.txt"), 0);
    st = HttpGetText(server_.Url("/loop"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "Get \"" + server_.Url("/loop") + "\": stopped after 10 redirects");
    // The first request plus ten followed redirects makes 11; the redirect in the eleventh
    // response is the one refused.
    EXPECT_EQ(server_.CountRequests("/loop"), 11);
}

TEST_F(HttpTest, AStalledBodyEndsAtTheLowSpeedTimeOut) {
    setenv("OSTREL_HTTP_LOW_SPEED", "1", 1);
    server_.SetRules(R"({"/big.bin": {"stall_after": 20, "stall": 60}})");
    std::string received;
    auto st = HttpGet(server_.Url("/big.bin"), [&](std::string_view chunk) -> Status {
        received.append(chunk);
        return {};
    });
    // Cleared before the first ASSERT, because a failing ASSERT returns at once and would leave
    // the one-second limit in place for later tests.
    unsetenv("OSTREL_HTTP_LOW_SPEED");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "Get \"" + server_.Url("/big.bin") +
                                     "\": the transfer stalled, less than 1024 bytes a second for 1 seconds "
                                     "(OSTREL_HTTP_LOW_SPEED)");
    // What arrived before the stall has already gone to the sink, so a caller can be left with
    // partial data alongside the error.
    EXPECT_EQ(received.size(), 20u);
}

TEST_F(HttpTest, AnEndlessBodyStopsAtTheLimit) {
    server_.SetRules(R"({"/endless": {"endless": true}})");
    size_t received = 0;
    // LimitedSink wraps the counting sink and fails once the body passes 1 << 20 = 1048576 bytes.
    // Its message comes back without the Get prefix, as sink errors do.
    auto st = HttpGet(server_.Url("/endless"), LimitedSink(server_.Url("/endless"), 1 << 20, [&](std::string_view c) {
                          received += c.size();
                          return Status{};
                      }));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(),
              "the file from \"" + server_.Url("/endless") + "\" is larger than the limit of 1048576 bytes");
    EXPECT_LE(received, size_t{1} << 20);
    // The piece that crosses the limit need not be passed on, so the total may fall short of
    // 1048576. The lower bound of 524288 still catches a cutoff that comes far too early.
    EXPECT_GT(received, size_t{1} << 19);
}

TEST_F(HttpTest, SinkErrorStopsTheTransfer) {
    auto st = HttpGet(server_.Url("/big.bin"), [](std::string_view) -> Status { return fail("disk full"); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "disk full");
    // The handle stays usable after an aborted transfer.
    EXPECT_TRUE(HttpGetText(server_.Url("/hello.txt")));
}

TEST_F(HttpTest, RefusesAnUntrustedCertificate) {
    TempDir other;
    std::string script = std::string(OSTREL_SOURCE_DIR) + "/tests/support/registry_server.py";
    // Creates a second, unrelated set of certificates, so its ca.pem did not sign the one the
    // server presents.
    ASSERT_EQ(ostrel::testing::RunCommand({"python3", script, "--make-certs", other.path().string()}), 0);
    setenv("SSL_CERT_FILE", (other.path() / "ca.pem").c_str(), 1);
    // This is the first request to this fixture's server, so no connection already verified under
    // the right CA can be reused.
    auto st = HttpGetText(server_.Url("/hello.txt"));
    setenv("SSL_CERT_FILE", server_.CaFile().c_str(), 1);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("Get \"")) << st.error().text();
    // The same URL works once the CA file is restored, which pins the failure on the certificate
    // and shows that the changed variable is picked up between calls.
    EXPECT_TRUE(HttpGetText(server_.Url("/hello.txt")));
}

TEST(HttpUnreachable, ClosedPortFailsWithTheUrl) {
    // Port 1 on loopback: nothing listens there.
    auto st = HttpGetText("https://127.0.0.1:1/registry.json");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("Get \"https://127.0.0.1:1/registry.json\": ")) << st.error().text();
}

TEST(HttpUnreachable, AServerThatNeverAnswersTheHandshakeTimesOut) {
    // Listening but never accepting: the kernel completes the TCP handshake, TLS never starts.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zeroing leaves sin_port at 0, so bind lets the kernel pick a free port; getsockname then
    // reads it back for the URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/r.json";
    setenv("OSTREL_HTTP_TIMEOUT", "1", 1);
    auto st = HttpGetText(url);
    unsetenv("OSTREL_HTTP_TIMEOUT");
    close(listener);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "Get \"" + url + "\": no connection within 1 seconds (OSTREL_HTTP_TIMEOUT)");
}

TEST(HttpSchemes, OnlyHttpAndHttpsAreFetched) {
    auto st = HttpGetText("file:///etc/hostname");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("Get \"file:///etc/hostname\": ")) << st.error().text();
}

TEST(TransferLimits, OnlyHttpsOrPlainHttpToALoopbackHostWhenAllowed) {
    struct Case {
        std::string url;
        bool allowedAlways;
        bool allowedWithLoopback;
    };
    const Case cases[] = {
        {"https://registry.example/r.json", true, true},
        {"http://registry.example/r.json", false, false},
        {"HTTP://registry.example/r.json", false, false},
        {"http://127.0.0.1:8080/r.json", false, true},
        {"http://127.9.0.1/r.json", false, true},
        {"http://localhost/r.json", false, true},
        {"http://[::1]:80/r.json", false, true},
        {"http://user@127.0.0.1/r.json", false, true},
        {"http://127.0.0.1@registry.example/r.json", false, false},
        {"http://127.0.0.1.registry.example/r.json", false, false},
        {"http://127.0.0.256/r.json", false, false},
        {"http://128.0.0.1/r.json", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bool(CheckFetchable(c.url, TransferLimits{})), c.allowedAlways) << c.url;
        TransferLimits loopback;
        loopback.httpToLoopback = true;
        EXPECT_EQ(bool(CheckFetchable(c.url, loopback)), c.allowedWithLoopback) << c.url;
    }
}

TEST(TransferLimits, SettingsFromTheEnvironment) {
    struct Case {
        const char* name;
        const char* value;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"OSTREL_HTTP_TIMEOUT", "5", ""},
        {"OSTREL_HTTP_TIMEOUT", "0", "OSTREL_HTTP_TIMEOUT must be a whole number of seconds above 0, not \"0\""},
        {"OSTREL_HTTP_LOW_SPEED", "1m", "OSTREL_HTTP_LOW_SPEED must be a whole number of seconds above 0, not \"1m\""},
        {"OSTREL_HTTP_LOW_SPEED", "-3", "OSTREL_HTTP_LOW_SPEED must be a whole number of seconds above 0, not \"-3\""},
        {"OSTREL_MAX_DOCUMENT_BYTES", "x",
         "OSTREL_MAX_DOCUMENT_BYTES must be a whole number of bytes above 0, not \"x\""},
    };
    for (const auto& c : cases) {
        setenv(c.name, c.value, 1);
        auto limits = LimitsFromEnvironment();
        auto document = MaxDocumentBytes();
        unsetenv(c.name);
        // The variables are split between two readers, so both run for each case and the first
        // error found, if any, is the one compared.
        Status st = !limits ? Status(limits.error()) : !document ? Status(document.error()) : Status{};
        if (c.error.empty()) {
            EXPECT_TRUE(st) << c.name << "=" << c.value;
        } else {
            ASSERT_FALSE(st) << c.name << "=" << c.value;
            EXPECT_EQ(st.error().text(), c.error);
        }
    }
    // Different values, 7 and 9, so that swapping the two settings would show.
    setenv("OSTREL_HTTP_TIMEOUT", "7", 1);
    setenv("OSTREL_HTTP_LOW_SPEED", "9", 1);
    setenv("OSTREL_ALLOW_HTTP_LOOPBACK", "1", 1);
    auto limits = LimitsFromEnvironment();
    for (const char* v : {"OSTREL_HTTP_TIMEOUT", "OSTREL_HTTP_LOW_SPEED", "OSTREL_ALLOW_HTTP_LOOPBACK"}) unsetenv(v);
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->connectSeconds, 7);
    EXPECT_EQ(limits->lowSpeedSeconds, 9);
    EXPECT_TRUE(limits->httpToLoopback);
    // Read again after the variables are cleared: getting 30 and 60 here, not 7 and 9, shows that
    // the earlier values were not cached.
    auto defaults = LimitsFromEnvironment();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->connectSeconds, 30);
    EXPECT_EQ(defaults->lowSpeedSeconds, 60);
    EXPECT_FALSE(defaults->httpToLoopback);
    EXPECT_EQ(*MaxDocumentBytes(), uint64_t{64} << 20);
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto h = Sha256::Create();
    ASSERT_TRUE(h) << h.error().text();
    // Feeding "a" and then "bc" must equal hashing "abc" at once, which the streamed download
    // check relies on.
    h->Update("a", 1);
    h->Update("bc", 2);
    EXPECT_EQ(h->HexDigest(), *Sha256Hex("abc"));
}

}  // namespace
}  // namespace ostrel::net
