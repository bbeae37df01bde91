// The package download against the scenario server, and the buffer it fills.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "check_support.hpp"
#include "formats/base64.hpp"
#include "test_server.hpp"
#include "update/download.hpp"
#include "update/update_service.hpp"

namespace brenvelt::update {
namespace {

using brenvelt::test_support::ScenarioServer;

// Byte i is i mod 251; 251 divides no power of two, so a part shifted by a power-of-two offset
// does not match the expected bytes by chance.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(i % 251);
    }
    return out;
}

// Collects what download_package reports: the length of each chunk call, the total passed with it,
// and how many times the finish callback ran.
struct Observed {
    std::expected<DownloadedPackage, UpdateError> result;
    std::vector<std::uint64_t> chunks;
    std::vector<std::optional<std::uint64_t>> totals;
    int finished = 0;
    bool finished_after_last_chunk = true;
};

Observed download(const std::string& url) {
    UpdateRecord record;
    record.download_url = url;
    // The result starts as an error and is replaced by download_package's return.
    Observed seen{std::unexpected(UpdateError{}), {}, {}, 0, true};
    seen.result = download_package(
        record,
        [&](std::uint64_t length, std::optional<std::uint64_t> total) {
            // Each chunk call records whether finish has not yet run, so the value left after the
            // last chunk shows whether finish came after it.
            seen.finished_after_last_chunk = seen.finished == 0;
            seen.chunks.push_back(length);
            seen.totals.push_back(total);
        },
        [&] { ++seen.finished; });
    return seen;
}

std::uint64_t sum(const std::vector<std::uint64_t>& values) {
    std::uint64_t total = 0;
    for (auto v : values) {
        total += v;
    }
    return total;
}

class DownloadTest : public ::testing::Test {
  protected:
    ScenarioServer server;
};

// The expected total is what every chunk call must receive: the announced length where one can be
// read (a leading plus is allowed), nothing for chunked bodies or a length past the 64-bit range,
// and 0 for "cl=0" even though 300 bytes arrive; the chunk lengths must still add up to the bytes
// kept.
TEST_F(DownloadTest, AnnouncedSizeReachesEveryChunkCall) {
    struct Case {
        std::string query;
        std::size_t length;
        std::optional<std::uint64_t> total;
        bool ends_with_the_connection = false;  // no length libcurl can use, no chunks
    };
    const Case cases[] = {
        {"", 5000, 5000},
        {"", 3145735, 3145735},  // several of the hash's blocks
        {"?chunked=30", 1000, std::nullopt},
        {"?cl=%2B2048", 2048, 2048},
        {"?cl=18446744073709551616&chunked=512", 2048, std::nullopt},
        {"?cl=99999999999999999999999", 2048, std::nullopt, true},
        {"?cl=0&chunked=100", 300, 0},
        {"?cl=12ab&chunked=100", 300, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
#ifdef _WIN32
        // wine's Schannel never reports the server's close_notify, so libcurl takes a body that
        // the connection's end delimits for a cut one; Windows' own Schannel reports it.
        if (c.ends_with_the_connection && brenvelt::test_support::under_wine()) {
            continue;
        }
#endif
        auto seen = download(server.https("/bytes/" + std::to_string(c.length) + c.query));
        ASSERT_TRUE(seen.result) << seen.result.error().text;
        const auto bytes = seen.result->bytes();
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), pattern(c.length));
        // Taken on the way, of the bytes kept.
        EXPECT_EQ(seen.result->prehash, test_support::one_pass_blake2b(pattern(c.length)));
        EXPECT_EQ(sum(seen.chunks), c.length);
        for (const auto& total : seen.totals) {
            EXPECT_EQ(total, c.total);
        }
        EXPECT_EQ(seen.finished, 1);
        EXPECT_TRUE(seen.finished_after_last_chunk);
    }
}

// With 30-byte pieces, a 1000-byte body must come through in more than one chunk call, adding up
// to its length.
TEST_F(DownloadTest, ChunkedPiecesAreReportedOneByOne) {
    auto seen = download(server.https("/bytes/1000?chunked=30"));
    ASSERT_TRUE(seen.result);
    EXPECT_GT(seen.chunks.size(), 1u);
    EXPECT_EQ(sum(seen.chunks), 1000u);
}

// A refused status ends the download with kind DownloadStatus and a text naming the code and its
// reason phrase, or "<unknown status code>" for 599; neither the chunk nor the finish callback
// runs, 302 included.
TEST_F(DownloadTest, RefusedStatusIsReportedWithoutReadingTheBody) {
    struct Case {
        int status;
        std::string text;
    };
    const Case cases[] = {
        {404, "`Download request failed with status: 404 Not Found`"},
        {500, "`Download request failed with status: 500 Internal Server Error`"},
        {302, "`Download request failed with status: 302 Found`"},
        {599, "`Download request failed with status: 599 <unknown status code>`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto seen = download(server.https("/status/" + std::to_string(c.status)));
        ASSERT_FALSE(seen.result);
        EXPECT_EQ(seen.result.error().kind, UpdateErrorKind::DownloadStatus);
        EXPECT_EQ(seen.result.error().text, c.text);
        EXPECT_TRUE(seen.chunks.empty());
        EXPECT_EQ(seen.finished, 0);
    }
}

// Every transport failure here has kind Network and a text ending in a URL; a redirect from https
// to plain http fails naming the http target, not the URL first asked for.
TEST_F(DownloadTest, BrokenTransfersFailWithoutFinishing) {
    const std::string cut = server.https("/bytes/4096?cut=1000");
    const std::string unreachable =
        "https://127.0.0.1:" + std::to_string(brenvelt::test_support::unused_port()) + "/p.exe";
    // libcurl refuses a Content-Length that does not start with a number, even beside chunked
    // coding: the response is malformed.
    const std::string negative = server.https("/bytes/300?cl=-1&chunked=100");
    const std::string letters = server.https("/bytes/300?cl=ab&chunked=100");
    const std::pair<std::string, std::string> cases[] = {
        {cut, "request or response body error for url (" + cut + ")"},
        {unreachable, "error sending request for url (" + unreachable + ")"},
        {negative, "error sending request for url (" + negative + ")"},
        {letters, "error sending request for url (" + letters + ")"},
        {server.https("/to-http"),
         "error following redirect for url (" + server.http("/status/200") + ")"},
    };
    for (const auto& [url, text] : cases) {
        SCOPED_TRACE(url);
        auto seen = download(url);
        ASSERT_FALSE(seen.result);
        EXPECT_EQ(seen.result.error().kind, UpdateErrorKind::Network);
        EXPECT_EQ(seen.result.error().text, text);
        EXPECT_EQ(seen.finished, 0);
    }
}

// /headers answers with the request's headers as JSON, so the body itself shows the Accept and
// User-Agent the download sent.
TEST_F(DownloadTest, AcceptsOctetStream) {
    auto plain = download(server.https("/headers"));
    ASSERT_TRUE(plain.result) << plain.result.error().text;
    const auto bytes = plain.result->bytes();
    auto sent = nlohmann::json::parse(bytes.begin(), bytes.end());
    EXPECT_EQ(sent["accept"], "application/octet-stream");
    EXPECT_EQ(sent["user-agent"], updater_user_agent());
}

TEST_F(DownloadTest, FollowsRedirects) {
    auto seen = download(server.https("/redirect/3"));
    ASSERT_TRUE(seen.result);
    EXPECT_EQ(seen.result->size(), 7u);
}

// Version v shifts each byte by v, so versions 0 and 1 differ at every position and a body mixing
// parts of both cannot pass the comparison.
std::vector<std::uint8_t> version_of_file(std::size_t n, std::size_t version) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>((i + version) % 251);
    }
    return out;
}

// Range and If-Range of each request the server saw for one run.
using SentRanges = std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>;

// Reads the server's log of one run through download itself, turning each request's range and
// if-range into optional strings, with null giving nullopt.
SentRanges sent_ranges(ScenarioServer& server, const std::string& run) {
    auto log = download(server.https("/requests/" + run));
    EXPECT_TRUE(log.result);
    const auto bytes = log.result->bytes();
    SentRanges sent;
    for (const auto& request : nlohmann::json::parse(bytes.begin(), bytes.end())) {
        const auto text = [](const nlohmann::json& value) {
            return value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
        };
        sent.emplace_back(text(request["range"]), text(request["if-range"]));
    }
    return sent;
}

// A connection that drops after bytes arrived is taken up again: with a range for the rest
// when the server names the same file, else from zero. Either way the package is the file's
// bytes, hashed as kept, the reports add up to its size (never more) and it finishes once.
TEST_F(DownloadTest, ADroppedConnectionResumesOrStartsAgain) {
    // With 200000 bytes, a cut at 40 percent falls at byte 80000, at 50 percent at 100000 and at
    // 80 percent at 160000, the offsets the resumed ranges ask for.
    constexpr std::size_t kSize = 200000;
    const std::pair<std::optional<std::string>, std::optional<std::string>> kWhole{};
    const auto rest = [](std::size_t from, std::string validator) {
        return std::pair(std::optional("bytes=" + std::to_string(from) + "-"),
                         std::optional(std::move(validator)));
    };
    const std::string kDate = "Tue, 15 Dec 2026 10:00:00 GMT";
    struct Case {
        std::string name;
        std::string query;
        SentRanges sent;
        std::size_t version;  // of the file that arrives whole
    };
    // The first request of every case asks for the whole file. A resume asks from the bytes
    // already kept, with If-Range set to the validator; without a validator the second request
    // asks for everything again; a range other than the one asked for leads to a third request
    // from zero; and a second cut at the same point asks for byte 80000 again.
    const Case cases[] = {
        {"cut at 40 and 80 percent",
         "cuts=40,80",
         {kWhole, rest(80000, "\"v0\""), rest(160000, "\"v0\"")},
         0},
        {"the date as validator", "cuts=50&validator=date", {kWhole, rest(100000, kDate)}, 0},
        {"a server that ignores ranges",
         "cuts=40&ranges=ignore",
         {kWhole, rest(80000, "\"v0\"")},
         0},
        {"a file that changed", "cuts=40&change=1", {kWhole, rest(80000, "\"v0\"")}, 1},
        {"no validator", "cuts=40&validator=none", {kWhole, kWhole}, 0},
        {"another range than asked for",
         "cuts=40&ranges=wrong",
         {kWhole, rest(80000, "\"v0\""), kWhole},
         0},
        {"a cut right at the start of a resumed part",
         "cuts=40,40",
         {kWhole, rest(80000, "\"v0\""), rest(80000, "\"v0\"")},
         0},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own id, so the request log read at the end holds only that case's
        // requests.
        const std::string id = "resume" + std::to_string(run++);
        auto seen = download(
            server.https("/resumable/" + std::to_string(kSize) + "?id=" + id + "&" + c.query));
        ASSERT_TRUE(seen.result) << seen.result.error().text;
        // When the file changes, the bytes of version 1 arrive whole and nothing of version 0 may
        // remain.
        const auto expected = version_of_file(kSize, c.version);
        const auto bytes = seen.result->bytes();
        EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin(), bytes.end()) == expected);
        EXPECT_EQ(seen.result->prehash, test_support::one_pass_blake2b(expected));
        EXPECT_EQ(sum(seen.chunks), kSize);
        for (const auto& total : seen.totals) {
            EXPECT_EQ(total, kSize);
        }
        EXPECT_EQ(seen.finished, 1);
        EXPECT_EQ(sent_ranges(server, id), c.sent);
    }
}

// A package that arrived in three parts is the release the signature covers, whichever way
// it is signed.
TEST_F(DownloadTest, AResumedPackageVerifies) {
    // Writes the same 300000 bytes the server sends as version 0 and makes a key pair with the
    // signing tool, then signs those bytes in both its -H and -l modes and checks the package
    // downloaded in three parts against each signature.
    test_support::TempDir dir;
    const auto expected = version_of_file(300000, 0);
    test_support::write_file(
        dir / "package.exe",
        std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()));
    ASSERT_EQ(test_support::run({"minisign", "-G", "-W", "-p", (dir / "key.pub").string(), "-s",
                                 (dir / "key.sec").string()}),
              0);
    // The signature and the public key are passed as base64 of the whole files the tool wrote.
    const auto b64 = [](const std::string& text) {
        return formats::encode_base64(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    auto seen = download(server.https("/resumable/300000?id=verified&cuts=40,80"));
    ASSERT_TRUE(seen.result) << seen.result.error().text;
    for (const auto& option : {std::string("-H"), std::string("-l")}) {
        SCOPED_TRACE(option);
        const auto signature = dir / ("package" + option + ".minisig");
        ASSERT_EQ(
            test_support::run({"minisign", "-S", option, "-s", (dir / "key.sec").string(), "-m",
                               (dir / "package.exe").string(), "-x", signature.string()}),
            0);
        UpdateRecord record;
        record.version = "0.2.2";
        record.signature = b64(test_support::read_file(signature));
        const auto verified = verify_package_signature(
            *seen.result, record, b64(test_support::read_file(dir / "key.pub")), false);
        EXPECT_TRUE(verified) << verified.error().text;
    }
}

// Three times taken up, then the download fails as a single dropped connection does.
TEST_F(DownloadTest, ADownloadThatKeepsDroppingFails) {
    // Four cuts mean the first request and three resumes; the fourth drop ends the download, so
    // the server logs exactly four requests.
    const std::string url = server.https("/resumable/100000?id=drops&cuts=10,20,30,40");
    auto seen = download(url);
    ASSERT_FALSE(seen.result);
    EXPECT_EQ(seen.result.error().text, "request or response body error for url (" + url + ")");
    EXPECT_EQ(seen.finished, 0);
    EXPECT_EQ(sent_ranges(server, "drops").size(), 4u);
}

// is_rest_of_file holds only for a Content-Range in bytes, with the unit in any case, that starts
// at the first byte asked for, ends at the last byte and names a numeric total: "bytes
// 100-999/1000" with 100 passes, while a start of 0, an end of 998, a "*" total, an end below the
// start, a sign, no total or another unit all fail.
TEST(DownloadTexts, RestOfFileRanges) {
    const std::tuple<std::string, std::uint64_t, bool> cases[] = {
        {"bytes 100-999/1000", 100, true},   {"Bytes 100-999/1000", 100, true},
        {"bytes 0-999/1000", 100, false},    {"bytes 100-998/1000", 100, false},
        {"bytes 100-999/*", 100, false},     {"bytes 100-99/100", 100, false},
        {"bytes +100-999/1000", 100, false}, {"bytes 100-999", 100, false},
        {"items 100-999/1000", 100, false},  {"", 0, false},
    };
    for (const auto& [value, first, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(is_rest_of_file(value, first), expected);
    }
}

// parse_content_length takes only ASCII digits, with at most one leading plus and leading zeros
// allowed, up to 18446744073709551615; one more overflows to nullopt, as do a minus, a sign alone,
// an empty value, an inner space or tab, a control byte and non-ASCII bytes.
TEST(DownloadTexts, ContentLengthValues) {
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {"2048", 2048},
        {"+2048", 2048},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"12ab", std::nullopt},
        {"1 2", std::nullopt},
        {"1\t2", std::nullopt},
        {"\x7f"
         "1",
         std::nullopt},
        {"\xd9\xa1", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(parse_content_length(value), expected);
    }
}

}  // namespace
}  // namespace brenvelt::update
