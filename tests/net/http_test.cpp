/*
 * Runs the HTTP GET client against a local scenario server and checks statuses, headers, streamed
 * bodies, failures, redirect limits and certificate checks. The fetch helper drives get with two
 * callbacks, one given the response head that decides whether to read on, one given each body
 * piece, and records how often each ran and the bytes received. Failures are checked through the
 * exact text of HttpError, which joins the error kind with the URL concerned. The TLS tests create
 * certificates with the openssl command and start a separate server with them.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "test_server.hpp"

namespace brenvelt::net {
namespace {

using brenvelt::test_support::ScenarioServer;

constexpr const char* kAgent = "brenvelt-kassa-updater/test";

// Everything one get call leaves behind: its result, the body pieces joined in order, and how
// often each callback ran.
struct Fetched {
    std::expected<Outcome, HttpError> result;
    std::string body;
    int head_calls = 0;
    int pieces = 0;
};

Fetched fetch(const std::string& url, Headers headers = {}, bool read_body = true,
              std::chrono::seconds stall_limit = std::chrono::seconds(120)) {
    // result needs some value before get returns, so it starts as a Request error and is
    // overwritten by get's result.
    Fetched fetched{std::unexpected(HttpError{ErrorKind::Request, std::nullopt}), {}, 0, 0};
    fetched.result = get(
        Request{url, std::move(headers), kAgent, stall_limit},
        [&](const ResponseHead&) {
            ++fetched.head_calls;
            // Returning Stop ends the transfer after the head, and the outcome then reports
            // stopped.
            return read_body ? Next::Continue : Next::Stop;
        },
        [&](std::span<const std::uint8_t> piece) {
            ++fetched.pieces;
            // Pieces are appended as they come, so a body cut short still keeps what arrived.
            fetched.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return Next::Continue;
        });
    return fetched;
}

// Byte i has value i % 251, e.g. position 251 is 0 again; the body tests expect the /bytes route
// to send this same sequence.
std::string pattern(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += static_cast<char>(i % 251);
    }
    return out;
}

class HttpTest : public ::testing::Test {
  protected:
    ScenarioServer server;
};

TEST_F(HttpTest, DeliversStatusAndHeadersOfEveryStatus) {
    for (int status : {200, 204, 404, 500}) {
        SCOPED_TRACE(status);
        auto fetched = fetch(server.https("/status/" + std::to_string(status)));
        ASSERT_TRUE(fetched.result) << fetched.result.error().text();
        EXPECT_EQ(fetched.result->head.status, status);
        EXPECT_EQ(fetched.head_calls, 1);
        EXPECT_FALSE(fetched.result->stopped);
        // The head callback runs once for each status, error statuses included, so 404 and 500 are
        // results rather than errors.
        EXPECT_EQ(fetched.body, status == 204 ? "" : "status body");
    }
}

TEST_F(HttpTest, StoppingAtTheHeadLeavesTheBodyUnread) {
    auto fetched = fetch(server.https("/status/404"), {}, false);
    ASSERT_TRUE(fetched.result);
    EXPECT_TRUE(fetched.result->stopped);
    EXPECT_EQ(fetched.result->head.status, 404);
    // With Stop at the head, the body callback never runs.
    EXPECT_EQ(fetched.pieces, 0);
}

TEST_F(HttpTest, SendsTheUserAgentAndTheGivenHeaders) {
    auto fetched = fetch(server.https("/headers"), {{"Accept", "application/json"}});
    ASSERT_TRUE(fetched.result);
    const auto echoed = nlohmann::json::parse(fetched.body);
    EXPECT_EQ(echoed["user-agent"], kAgent);
    EXPECT_EQ(echoed["accept"], "application/json");
    // The client must not add an Accept-Encoding header of its own.
    EXPECT_FALSE(echoed.contains("accept-encoding"));
}

TEST_F(HttpTest, ChunkedBodyArrivesWholeWithoutContentLength) {
    auto fetched = fetch(server.https("/bytes/5000?chunked=700"));
    ASSERT_TRUE(fetched.result) << fetched.result.error().text();
    EXPECT_EQ(fetched.body, pattern(5000));
    // header() finds names in any letter case and gives an empty result when the header is absent.
    EXPECT_FALSE(fetched.result->head.header("content-length"));
    EXPECT_EQ(fetched.result->head.header("TRANSFER-ENCODING"), "chunked");
}

TEST_F(HttpTest, ConnectionCutMidBodyIsABodyError) {
    const std::string url = server.https("/bytes/4096?cut=1000");
    auto fetched = fetch(url);
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error().text(),
              "request or response body error for url (" + url + ")");
    // The 1000 bytes sent before the cut reach the body callback before the error, since pieces
    // are handed on as they arrive.
    EXPECT_EQ(fetched.body.size(), 1000u);
}

TEST_F(HttpTest, ASilentConnectionMidBodyIsABodyError) {
    const std::string url = server.https("/bytes/4096?stall=1000");
    // A two-second stall limit keeps the test short; silence mid-body beyond it gives the same
    // Body error as a cut.
    auto fetched = fetch(url, {}, true, std::chrono::seconds(2));
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error().text(),
              "request or response body error for url (" + url + ")");
    EXPECT_EQ(fetched.body.size(), 1000u);
}

TEST_F(HttpTest, UnreachablePortIsASendingError) {
    const std::string url =
        "https://127.0.0.1:" + std::to_string(brenvelt::test_support::unused_port()) + "/x";
    auto fetched = fetch(url);
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error().text(), "error sending request for url (" + url + ")");
    // A connection that never opens fails before any head, so the head callback never runs.
    EXPECT_EQ(fetched.head_calls, 0);
}

TEST_F(HttpTest, FollowsTenRedirectsAndRefusesTheEleventh) {
    auto ten = fetch(server.https("/redirect/10"));
    ASSERT_TRUE(ten.result) << ten.result.error().text();
    EXPECT_EQ(ten.result->head.status, 200);
    // head.url is the last URL reached, not the requested one.
    EXPECT_EQ(ten.result->head.url, server.https("/redirect/0"));
    EXPECT_EQ(ten.body, "arrived");
    // Redirect responses do not reach the head callback; only the final response does.
    EXPECT_EQ(ten.head_calls, 1);

    auto eleven = fetch(server.https("/redirect/11"));
    ASSERT_FALSE(eleven.result);
    EXPECT_EQ(eleven.result.error().text(),
              "error following redirect for url (" + server.https("/redirect/0") + ")");
    EXPECT_EQ(eleven.head_calls, 0);
}

TEST_F(HttpTest, RedirectFromHttpsToHttpIsRefused) {
    auto fetched = fetch(server.https("/to-http"));
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error().text(),
              "error following redirect for url (" + server.http("/status/200") + ")");
    EXPECT_EQ(fetched.head_calls, 0);
}

TEST(HttpBuilder, RefusesWhatCannotBeSent) {
    struct Case {
        std::string url;
        Headers headers;
    };
    // An unsupported scheme, a CR LF in the URL, a CR LF in a header value and a ':' in a header
    // name; each must fail as a Builder error, with the URL quoted as given.
    const Case cases[] = {
        {"ftp://127.0.0.1/file", {}},
        {"https://127.0.0.1/\r\nX: y", {}},
        {"https://127.0.0.1/", {{"Accept", "a\r\nInjected: 1"}}},
        {"https://127.0.0.1/", {{"Bad:Name", "v"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto fetched = fetch(c.url, c.headers);
        ASSERT_FALSE(fetched.result);
        EXPECT_EQ(fetched.result.error().kind, ErrorKind::Builder);
        EXPECT_EQ(fetched.result.error().text(), "builder error for url (" + c.url + ")");
    }
}

// A server whose certificate no trusted CA signed must be refused: verification is always on.
TEST(HttpTls, RefusesAnUntrustedCertificate) {
    brenvelt::test_support::TempDir dir;
    const auto key = (dir / "self.key").string();
    const auto cert = (dir / "self.crt").string();
    ASSERT_EQ(brenvelt::test_support::run(
                  {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                   "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert}),
              0);
    // This server runs in the temporary directory with the generated key pair in place of its
    // usual one.
    ScenarioServer untrusted(dir.path(), {"--cert", cert, "--key", key});
    const std::string url = untrusted.https("/status/200");
    auto fetched = fetch(url);
    ASSERT_FALSE(fetched.result);
    // A refused certificate surfaces as the same sending error as an unreachable host.
    EXPECT_EQ(fetched.result.error().text(), "error sending request for url (" + url + ")");
}

// A certificate from the trusted CA that names another host must be refused as well.
TEST(HttpTls, RefusesACertificateForAnotherHost) {
    brenvelt::test_support::TempDir dir;
    // The directory named by this variable holds the test CA key and certificate the client is
    // expected to trust.
    const std::string tls = std::getenv("BRENVELT_TEST_TLS_DIR");
    const auto key = (dir / "other.key").string();
    const auto request = (dir / "other.csr").string();
    const auto cert = (dir / "other.crt").string();
    const auto extensions = dir / "other.ext";
    brenvelt::test_support::write_file(
        extensions, "subjectAltName=DNS:other.test\nextendedKeyUsage=serverAuth\n");
    ASSERT_EQ(brenvelt::test_support::run({"openssl", "req", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                                           "/CN=other.test", "-keyout", key, "-out", request}),
              0);
    // Signed by the trusted test CA, so only the host mismatch can fail the request.
    ASSERT_EQ(brenvelt::test_support::run({"openssl", "x509", "-req", "-in", request, "-CA",
                                           tls + "/ca.crt", "-CAkey", tls + "/ca.key", "-days", "1",
                                           "-extfile", extensions.string(), "-out", cert}),
              0);
    ScenarioServer other_host(dir.path(), {"--cert", cert, "--key", key});
    const std::string url = other_host.https("/status/200");
    auto fetched = fetch(url);
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error().text(), "error sending request for url (" + url + ")");
}

TEST(HttpTexts, ErrorTextsNameTheKindAndTheUrl) {
    const std::pair<ErrorKind, std::string> kinds[] = {
        {ErrorKind::Builder, "builder error"},
        {ErrorKind::Request, "error sending request"},
        {ErrorKind::Redirect, "error following redirect"},
        {ErrorKind::Body, "request or response body error"},
        {ErrorKind::Decode, "error decoding response body"},
        {ErrorKind::Upgrade, "error upgrading connection"},
    };
    for (const auto& [kind, text] : kinds) {
        EXPECT_EQ((HttpError{kind, std::nullopt}.text()), text);
        // With a URL the text gains " for url (", the URL and ")"; without one it is the kind text
        // alone.
        EXPECT_EQ((HttpError{kind, "https://a.test/"}.text()), text + " for url (https://a.test/)");
    }
}

TEST(DefaultAccept, AddedUnlessAHeaderGivesIt) {
    struct Case {
        const char* name;
        Headers extra;
        Headers sent;
    };
    // The default Accept goes after the other headers, and a header of that name given in any
    // letter case, with its own value, replaces it.
    const Case cases[] = {
        {"none given", {}, {{"Accept", "application/json"}}},
        {"others kept", {{"X-A", "1"}}, {{"X-A", "1"}, {"Accept", "application/json"}}},
        {"given in any letter case", {{"aCCept", "text/plain"}}, {{"aCCept", "text/plain"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_default_accept("application/json", c.extra), c.sent) << c.name;
    }
}

TEST(HttpTexts, ReasonPhrases) {
    EXPECT_EQ(reason_phrase(200), "OK");
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(413), "Content Too Large");
    EXPECT_EQ(reason_phrase(451), "Unavailable For Legal Reasons");
    EXPECT_EQ(reason_phrase(511), "Network Authentication Required");
    // Codes without a phrase give an empty optional, even inside the 2xx range.
    EXPECT_FALSE(reason_phrase(299));
    EXPECT_FALSE(reason_phrase(418));
    EXPECT_FALSE(reason_phrase(599));
}

}  // namespace
}  // namespace brenvelt::net
