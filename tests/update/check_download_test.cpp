// The package download against the scenario server, and the buffer it fills.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "check_support.hpp"
#include "test_server.hpp"
#include "update/download.hpp"
#include "update/update_service.hpp"

namespace brenvelt::update {
namespace {

using brenvelt::test_support::ScenarioServer;

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(i % 251);
    }
    return out;
}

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
    Observed seen{std::unexpected(UpdateError{}), {}, {}, 0, true};
    seen.result = download_package(
        record,
        [&](std::uint64_t length, std::optional<std::uint64_t> total) {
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

TEST_F(DownloadTest, ChunkedPiecesAreReportedOneByOne) {
    auto seen = download(server.https("/bytes/1000?chunked=30"));
    ASSERT_TRUE(seen.result);
    EXPECT_GT(seen.chunks.size(), 1u);
    EXPECT_EQ(sum(seen.chunks), 1000u);
}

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
