#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace brenvelt::shell {
namespace {

Facility facility(std::string key, std::expected<void, std::string> answer,
                  std::vector<std::string>* asked) {
    return Facility{key, [key, answer, asked](const config::ShellConfig&) {
                        asked->push_back(key);
                        return answer;
                    }};
}

TEST(CheckFacilities, AllAcceptedInOrder) {
    std::vector<std::string> asked;
    const auto checked =
        check_facilities({}, {facility("opener", {}, &asked), facility("updater", {}, &asked)});
    EXPECT_TRUE(checked.has_value());
    EXPECT_EQ(asked, (std::vector<std::string>{"opener", "updater"}));
}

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

TEST(CheckFacilities, FacilityWithoutSettingsCheckPasses) {
    EXPECT_TRUE(check_facilities({}, {Facility{"opener", nullptr}}).has_value());
}

TEST(SetupFailureLine, PrefixesTheError) {
    EXPECT_EQ(setup_failure_line(ShellError{"relative URL without a base"}),
              "Failed to setup app: relative URL without a base");
}

TEST(TopLevelNavigation, HookGetsTheParsedAddressAndDecides) {
    std::vector<std::string> seen;
    const NavigationHook hook = [&seen](const url::Url& address) {
        seen.push_back(address.href());
        return address.host == "kassa.brenvelt.test" ? NavigationDecision::Allow
                                                     : NavigationDecision::Cancel;
    };
    EXPECT_EQ(decide_top_level_navigation(hook, "https://kassa.brenvelt.test/pos"),
              NavigationDecision::Allow);
    EXPECT_EQ(decide_top_level_navigation(hook, "https://example.test:8443/a?b#c"),
              NavigationDecision::Cancel);
    EXPECT_EQ(seen, (std::vector<std::string>{"https://kassa.brenvelt.test/pos",
                                              "https://example.test:8443/a?b#c"}));
}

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
