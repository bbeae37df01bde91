/*
 * Tests the small pure pieces of the shell: the facility settings check, the setup failure line,
 * the top-level navigation decision, the wrapping of init scripts, the missing-runtime dialog and
 * its error-code test, and the frame kind read from a fetch-destination header. Each function is
 * called directly with fixed inputs, so no window or engine is involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/missing_runtime.hpp"
#include "shell/shell.hpp"

namespace brenvelt::shell {
namespace {

// Builds a facility whose check logs its key to asked and returns the fixed answer, which lets
// tests see which checks ran and in what order.
Facility facility(std::string key, std::expected<void, std::string> answer,
                  std::vector<std::string>* asked) {
    return Facility{key, [key, answer, asked](const config::ShellConfig&) {
                        asked->push_back(key);
                        return answer;
                    }};
}

// Every check passes, so every facility is asked, in list order.
TEST(CheckFacilities, AllAcceptedInOrder) {
    std::vector<std::string> asked;
    const auto checked =
        check_facilities({}, {facility("opener", {}, &asked), facility("updater", {}, &asked)});
    EXPECT_TRUE(checked.has_value());
    EXPECT_EQ(asked, (std::vector<std::string>{"opener", "updater"}));
}

// Checking stops at the first refusal, and the error names that facility; "later" is never asked.
TEST(CheckFacilities, FirstRefusalNamesTheFacilityAndStops) {
    std::vector<std::string> asked;
    const auto checked = check_facilities(
        {}, {facility("opener", {}, &asked),
             facility("updater", std::unexpected("endpoint 1 is not https"), &asked),
             facility("later", std::unexpected("never asked"), &asked)});
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text,
              "the settings of facility `updater` are not valid: endpoint 1 is not https");
    EXPECT_EQ(asked, (std::vector<std::string>{"opener", "updater"}));
}

// A facility with no check function counts as accepted.
TEST(CheckFacilities, FacilityWithoutSettingsCheckPasses) {
    EXPECT_TRUE(check_facilities({}, {Facility{"opener", nullptr}}).has_value());
}

TEST(SetupFailureLine, PrefixesTheError) {
    EXPECT_EQ(setup_failure_line(ShellError{"relative URL without a base"}),
              "Failed to setup app: relative URL without a base");
}

// A parsed address is handed to the hook, which decides; href() gives back the address as it was
// given here.
TEST(TopLevelNavigation, HookGetsTheParsedAddressAndDecides) {
    std::vector<std::string> seen;
    const NavigationHook hook = [&seen](const url::Url& address) {
        seen.push_back(address.href());
        return address.host() == "kassa.brenvelt.test" ? NavigationDecision::Allow
                                                       : NavigationDecision::Cancel;
    };
    EXPECT_EQ(decide_top_level_navigation(hook, "https://kassa.brenvelt.test/pos"),
              NavigationDecision::Allow);
    EXPECT_EQ(decide_top_level_navigation(hook, "https://example.test:8443/a?b#c"),
              NavigationDecision::Cancel);
    EXPECT_EQ(seen, (std::vector<std::string>{"https://kassa.brenvelt.test/pos",
                                              "https://example.test:8443/a?b#c"}));
}

// If the address does not parse, the result is Allow and the hook is never called; a null hook
// also means Allow.
TEST(TopLevelNavigation, AddressThatDoesNotParseIsAllowedWithoutTheHook) {
    int calls = 0;
    const NavigationHook hook = [&calls](const url::Url&) {
        ++calls;
        return NavigationDecision::Cancel;
    };
    for (const char* address : {"", "not a url", "https://exa mple.test/", "http://[::1/"}) {
        EXPECT_EQ(decide_top_level_navigation(hook, address), NavigationDecision::Allow) << address;
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(decide_top_level_navigation(nullptr, "https://example.test/"),
              NavigationDecision::Allow);
}

// Only main-frame scripts are wrapped in a top-window test. The source goes on its own lines, so a
// trailing line comment ends before the closing brace.
TEST(EngineInitScript, MainFrameScriptRunsOnlyInTheTopLevelDocument) {
    EXPECT_EQ(engine_init_script(InitScript{"window.a = 1;", true}),
              "if (window === window.top) {\nwindow.a = 1;\n}");
    // A last line comment does not swallow the closing brace.
    EXPECT_EQ(engine_init_script(InitScript{"f(); // done", true}),
              "if (window === window.top) {\nf(); // done\n}");
    EXPECT_EQ(engine_init_script(InitScript{"window.a = 1;", false}), "window.a = 1;");
}

TEST(MissingRuntime, DialogText) {
    EXPECT_EQ(kMissingRuntimeTitle, "Error");
    EXPECT_EQ(missing_runtime_content(),
              "Could not find the WebView2 Runtime.\n\n"
              "Make sure it is installed or download it from "
              "<a href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
              "https://developer.microsoft.com/microsoft-edge/webview2/</a>\n\n"
              "You may have it installed on another user account, but it is not available for "
              "this one.");
}

// Only 0x80070002 counts as a missing runtime; each of the other codes listed does not.
TEST(MissingRuntime, OnlyFileNotFoundMeansNoRuntime) {
    EXPECT_TRUE(is_missing_runtime(0x80070002));
    for (std::uint32_t other : {0x00000000u, 0x80070005u, 0x80004005u, 0x8007000Eu, 0x00000002u}) {
        EXPECT_FALSE(is_missing_runtime(other)) << std::hex << other;
    }
}

// A null or empty header gives Unknown; "document" means top level, and iframe, frame and embed
// all mean a frame.
TEST(FrameKindFromFetchDest, ReadsTheHeader) {
    const struct {
        const char* header;
        FrameKind kind;
    } cases[] = {
        {nullptr, FrameKind::Unknown},     {"", FrameKind::Unknown},
        {"document", FrameKind::TopLevel}, {"iframe", FrameKind::Frame},
        {"frame", FrameKind::Frame},       {"embed", FrameKind::Frame},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame_kind_from_fetch_dest(c.header), c.kind)
            << (c.header != nullptr ? c.header : "(none)");
    }
}

}  // namespace
}  // namespace brenvelt::shell
