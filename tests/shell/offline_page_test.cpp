/*
 * Tests the offline page: shows_offline_page decides which load failures mean the server cannot be
 * reached, RetryPause gives growing pauses between retries, and OfflineState combines the two so
 * each offline failure returns the next pause and a successful load resets it. offline_page_html
 * renders the Russian page with the countdown and a retry link.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/offline_page.hpp"

namespace brenvelt::shell {
namespace {

using namespace std::chrono_literals;

// name becomes the name of the parameterized test case, so it must be a valid test name.
struct FailureCase {
    const char* name;
    LoadFailure failure;
    bool offline;
};

class ShowsOfflinePage : public testing::TestWithParam<FailureCase> {};

// Name resolution, refused or reset connections, timeouts and TLS failures show the page; a
// cancelled load and anything else, including HTTP errors, do not.
TEST_P(ShowsOfflinePage, OnlyWhenTheServerCannotBeReached) {
    EXPECT_EQ(shows_offline_page(GetParam().failure), GetParam().offline);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ShowsOfflinePage,
    testing::Values(FailureCase{"NameNotResolved", LoadFailure::NameNotResolved, true},
                    FailureCase{"ConnectionRefused", LoadFailure::ConnectionRefused, true},
                    FailureCase{"ConnectionReset", LoadFailure::ConnectionReset, true},
                    FailureCase{"TimedOut", LoadFailure::TimedOut, true},
                    FailureCase{"Tls", LoadFailure::Tls, true},
                    FailureCase{"CancelledByPolicyOrPage", LoadFailure::Cancelled, false},
                    FailureCase{"OtherIncludingHttpErrors", LoadFailure::Other, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each pause is double the one before it, up to 60 s: 5, 10, 20, 40, then 80 is capped at 60.
TEST(RetryPause, GrowsFromAFewSecondsToAMinuteAndStaysThere) {
    RetryPause pause;
    std::vector<std::chrono::seconds> seen;
    for (int i = 0; i < 8; ++i) {
        seen.push_back(pause.next());
    }
    EXPECT_EQ(seen, (std::vector<std::chrono::seconds>{5s, 10s, 20s, 40s, 60s, 60s, 60s, 60s}));
}

// application_loaded resets the pauses, so the next failure waits 5 s again.
TEST(OfflineState, APageThatLoadedStartsThePausesOver) {
    OfflineState state;
    EXPECT_EQ(state.load_failed(LoadFailure::ConnectionRefused), 5s);
    EXPECT_EQ(state.load_failed(LoadFailure::NameNotResolved), 10s);
    state.application_loaded();
    EXPECT_EQ(state.load_failed(LoadFailure::TimedOut), 5s);
}

// A failure that shows no page returns nullopt and leaves the pause where it was, so the next
// offline failure still gets 5 s.
TEST(OfflineState, FailuresThatShowNoPageDoNotLengthenThePause) {
    OfflineState state;
    EXPECT_EQ(state.load_failed(LoadFailure::Cancelled), std::nullopt);
    EXPECT_EQ(state.load_failed(LoadFailure::Other), std::nullopt);
    EXPECT_EQ(state.load_failed(LoadFailure::ConnectionReset), 5s);
}

// The seconds appear twice: in the data-seconds attribute and in the visible text.
TEST(OfflinePageHtml, SaysWhatHappensInRussianWithTheCountdownAndTheButton) {
    const std::string page = offline_page_html("https://kassa.brenvelt.test/", 20s);
    EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("Касса не может связаться с сервером."), std::string::npos);
    EXPECT_NE(page.find("data-seconds=\"20\">Следующая попытка через 20 с.</p>"),
              std::string::npos);
    EXPECT_NE(page.find("<a id=\"retry\" href=\"https://kassa.brenvelt.test/\">"
                        "Повторить сейчас</a>"),
              std::string::npos);
}

// Quotes, angle brackets, ampersand and apostrophe in the address are all escaped, so the raw
// sequence never appears in the page.
TEST(OfflinePageHtml, TheRetryAddressCannotLeaveItsAttribute) {
    const std::string page = offline_page_html("https://a.test/?x=\"><script>&'", 5s);
    EXPECT_NE(page.find("href=\"https://a.test/?x=&quot;&gt;&lt;script&gt;&amp;&#39;\""),
              std::string::npos);
    EXPECT_EQ(page.find("\"><script>"), std::string::npos);
}

}  // namespace
}  // namespace brenvelt::shell
