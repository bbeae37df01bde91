/*
 * Checks decide_navigation and make_navigation_policy against a recording shell. Each URL gets a
 * decision, Allow or Cancel, and at most one side effect: a call of the install callback, a
 * full-screen request, or an external open of the address. The table test reads the InstallCounter
 * and the backend's recorded requests to see which effect happened. Separate tests cover the exact
 * address that is opened, how the full-screen command turns the state it reads into a request, and
 * the hook handing its own handle to the install callback on every call.
 */
#include "page/navigation_policy.hpp"

#include <gtest/gtest.h>

#include "case_names.hpp"

#include "recording_shell.hpp"

namespace brenvelt::page {
namespace {

using shell::NavigationDecision;

// Which single side effect a URL should cause; None means that none of the three happened.
enum class Effect { None, Install, FullScreen, Open };

struct PolicyCase {
    const char* url;
    NavigationDecision decision;
    Effect effect;
};

// Lets gtest print a failing case as its URL instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const PolicyCase& c) {
    return out << c.url;
}

constexpr auto Allow = NavigationDecision::Allow;
constexpr auto Cancel = NavigationDecision::Cancel;

// From these rows, install needs https, the host brenvelt.test in any letter case, the path
// "/download/" with its slash, and a query pair whose name, after percent-decoding, is exactly
// "install" in lower case. A fragment does not count. The same query on a subdomain is simply
// allowed. Any other https or http address on a non-subdomain is cancelled and opened outside;
// every other scheme is cancelled with no effect at all.
const PolicyCase kPolicyCases[] = {
    // The install command: any pair named exactly "install", values ignored.
    {"https://brenvelt.test/download/?install", Cancel, Effect::Install},
    {"https://brenvelt.test/download/?install=", Cancel, Effect::Install},
    {"https://brenvelt.test/download/?install=0", Cancel, Effect::Install},
    {"https://brenvelt.test/download/?a=1&install=yes", Cancel, Effect::Install},
    {"https://brenvelt.test/download/?%69nstall", Cancel, Effect::Install},
    {"https://brenvelt.test/download/?&&install&", Cancel, Effect::Install},
    {"https://user:pw@brenvelt.test:8443/download/?install#now", Cancel, Effect::Install},
    {"https://BRENVELT.test/download/?install", Cancel, Effect::Install},
    {"https://brenvelt.test/download/?Install", Cancel, Effect::Open},
    {"https://brenvelt.test/download/?installs", Cancel, Effect::Open},
    {"https://brenvelt.test/download/?x=install", Cancel, Effect::Open},
    {"https://brenvelt.test/download/", Cancel, Effect::Open},
    {"https://brenvelt.test/download?install", Cancel, Effect::Open},
    {"https://brenvelt.test/download/#install", Cancel, Effect::Open},
    {"http://brenvelt.test/download/?install", Cancel, Effect::Open},
    {"https://kassa.brenvelt.test/download/?install", Allow, Effect::None},
    // The full-screen command: the query, port, user info and fragment do not matter.
    {"https://brenvelt.test/zezir/fullscreen", Cancel, Effect::FullScreen},
    {"https://brenvelt.test/zezir/fullscreen?x=1", Cancel, Effect::FullScreen},
    {"https://brenvelt.test:8443/zezir/fullscreen", Cancel, Effect::FullScreen},
    {"https://me@brenvelt.test/zezir/fullscreen#top", Cancel, Effect::FullScreen},
    {"https://brenvelt.test/zezir/../zezir/fullscreen", Cancel, Effect::FullScreen},
    {"https://brenvelt.test/zezir/fullscreen/", Cancel, Effect::Open},
    {"https://brenvelt.test/zezir/Fullscreen", Cancel, Effect::Open},
    {"http://brenvelt.test/zezir/fullscreen", Cancel, Effect::Open},
    // Proper subdomains load in place, over https only.
    {"https://kassa.brenvelt.test/pos", Allow, Effect::None},
    {"https://help.brenvelt.test/", Allow, Effect::None},
    {"https://a.b.brenvelt.test:444/x?y#z", Allow, Effect::None},
    {"http://kassa.brenvelt.test/pos", Cancel, Effect::Open},
    {"https://brenvelt.test/", Cancel, Effect::Open},
    {"https://evilbrenvelt.test/", Cancel, Effect::Open},
    {"https://brenvelt.test.example.org/", Cancel, Effect::Open},
    {"https://example.org/page?q=1#frag", Cancel, Effect::Open},
    {"http://127.0.0.1:8080/", Cancel, Effect::Open},
    // Everything that is not a web address is cancelled and opens nothing.
    {"mailto:cashier@brenvelt.test", Cancel, Effect::None},
    {"tel:+78001234567", Cancel, Effect::None},
    {"about:blank", Cancel, Effect::None},
    {"data:text/html,<b>hi</b>", Cancel, Effect::None},
    {"blob:https://kassa.brenvelt.test/0f7c", Cancel, Effect::None},
    {"file:///etc/passwd", Cancel, Effect::None},
    {"javascript:alert(1)", Cancel, Effect::None},
    {"ftp://brenvelt.test/download/?install", Cancel, Effect::None},
    {"wss://kassa.brenvelt.test/", Cancel, Effect::None},
};

// Counts the install commands the policy gives.
struct InstallCounter {
    // Number of times the install command ran.
    int calls = 0;
    // The lambda captures this, so the counter must outlive every command it hands out; the handle
    // it receives is ignored.
    InstallCommand command() {
        return [this](shell::ShellHandle) { ++calls; };
    }
};

// Each parameter gets a new fixture, so the counters and the recorded backend start empty for
// every URL.
class NavigationPolicyTest : public ::testing::TestWithParam<PolicyCase> {
  protected:
    test_support::RecordingHandle shell;
    InstallCounter installs;
};

TEST_P(NavigationPolicyTest, DecidesAndActs) {
    const PolicyCase& c = GetParam();
    const auto url = url::parse(c.url);
    // On a parse failure the parser's error is printed with the failing case.
    ASSERT_TRUE(url.has_value()) << url.error();

    EXPECT_EQ(decide_navigation(shell.handle, installs.command(), *url), c.decision);

    const auto& backend = *shell.backend;
    EXPECT_EQ(installs.calls, c.effect == Effect::Install ? 1 : 0);
    EXPECT_EQ(backend.full_screen_requests.size(), c.effect == Effect::FullScreen ? 1u : 0u);
    if (c.effect == Effect::Open) {
        ASSERT_EQ(backend.opened.size(), 1u);
        // The opened address is compared with the parsed URL's href, its normalized form, not with
        // the raw table text.
        EXPECT_EQ(backend.opened[0], url->href());
    } else {
        EXPECT_TRUE(backend.opened.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Urls, NavigationPolicyTest, ::testing::ValuesIn(kPolicyCases),
                         test_support::named_by(&PolicyCase::url));

TEST(NavigationPolicy, OpensTheWholeAddressFragmentIncluded) {
    test_support::RecordingHandle shell;
    const auto url = url::parse("https://Example.org:443/a b?q=1#frag");
    ASSERT_TRUE(url.has_value());
    // An empty install command is enough here, since this URL never reaches it.
    decide_navigation(shell.handle, {}, *url);
    ASSERT_EQ(shell.backend->opened.size(), 1u);
    EXPECT_EQ(shell.backend->opened[0], "https://example.org/a%20b?q=1#frag");
}

// requests lists the values expected in full_screen_requests, in order; an empty list means no
// request was made.
struct FullScreenCase {
    const char* name;
    bool has_window;
    std::expected<bool, shell::ShellError> state;
    std::vector<bool> requests;
};

// The command reads the current state and asks for the opposite. An error reading it counts as
// windowed, so full screen is requested. Without a main window nothing is requested, yet the
// navigation is still cancelled.
TEST(NavigationPolicy, FullScreenCommandTogglesTheStateItReads) {
    const FullScreenCase cases[] = {
        {"windowed", true, false, {true}},
        {"full screen", true, true, {false}},
        {"unreadable state counts as windowed",
         true,
         std::unexpected(shell::ShellError{"no answer"}),
         {true}},
        {"no main window", false, false, {}},
    };
    const auto url = url::parse("https://brenvelt.test/zezir/fullscreen");
    ASSERT_TRUE(url.has_value());
    for (const auto& c : cases) {
        // Made inside the loop so that recorded requests do not carry over from one case to the
        // next.
        test_support::RecordingHandle shell;
        shell.backend->has_main_window = c.has_window;
        shell.backend->full_screen_answer = c.state;
        EXPECT_EQ(decide_navigation(shell.handle, {}, *url), Cancel) << c.name;
        EXPECT_EQ(shell.backend->full_screen_requests, c.requests) << c.name;
    }
}

// Every install command reaches the callback, with a clone of the hook's own handle; admitting
// one run at a time is the update controller's business.
TEST(NavigationPolicy, InstallCommandHandsTheCallbackTheHooksShell) {
    // The callback spawns a task through the handle it receives, so a task appearing in this
    // backend shows that the handle reaches the hook's own shell.
    test_support::RecordingHandle shell;
    const auto hook = make_navigation_policy(
        shell.handle, [](shell::ShellHandle handle) { (void)handle.spawn_task([] {}); });
    const auto url = url::parse("https://brenvelt.test/download/?install");
    ASSERT_TRUE(url.has_value());

    EXPECT_EQ(hook(*url), Cancel);
    EXPECT_EQ(hook(*url), Cancel);
    // Two commands give two tasks: the hook neither merges nor drops repeated installs.
    EXPECT_EQ(shell.backend->tasks.size(), 2u);
}

}  // namespace
}  // namespace brenvelt::page
