/*
 * Checks page_event_script, which builds JavaScript that fires a CustomEvent on window with a JSON
 * detail, and dispatch_page_event, which sends such a script named "brenvelt-update" to the main
 * window. The expected texts fix the JSON form: keys sorted by byte, doubles in shortest form but
 * always with a decimal point, and quotes, backslashes and control characters escaped. Non-ASCII
 * text stays as it is, and the event name is escaped as a JS string too.
 */
#include "page/page_events.hpp"

#include <gtest/gtest.h>

#include "recording_shell.hpp"

namespace brenvelt::page {
namespace {

// One row: a description shown on failure, the event name, the detail JSON and the exact script
// expected.
struct ScriptCase {
    const char* name;
    std::string event_name;
    nlohmann::json detail;
    std::string script;
};

TEST(PageEvents, ScriptText) {
    const ScriptCase cases[] = {
        {"start event, keys in byte order whatever the insertion order",
         "brenvelt-update",
         {{"stage", "downloading"}, {"progress", nullptr}},
         R"(window.dispatchEvent(new CustomEvent("brenvelt-update", { detail: {"progress":null,"stage":"downloading"} })))"},
        {"progress as the shortest double",
         "brenvelt-update",
         {{"stage", "downloading"}, {"progress", 0.06}},
         R"(window.dispatchEvent(new CustomEvent("brenvelt-update", { detail: {"progress":0.06,"stage":"downloading"} })))"},
        {"100 % keeps its decimal point",
         "brenvelt-update",
         {{"stage", "downloading"}, {"progress", 1.0}},
         R"(window.dispatchEvent(new CustomEvent("brenvelt-update", { detail: {"progress":1.0,"stage":"downloading"} })))"},
        {"quotes, backslashes and line breaks escaped, Russian text as it is",
         "brenvelt-update",
         {{"stage", "error"}, {"message", "Не \"удалось\"\\C:\\tmp\nстрока\r\t\x01"}},
         "window.dispatchEvent(new CustomEvent(\"brenvelt-update\", { detail: "
         "{\"message\":\"Не "
         "\\\"удалось\\\"\\\\C:\\\\tmp\\nстрока\\r\\t\\u0001\",\"stage\":\"error\"}"
         " }))"},
        {"the name is a string literal too", "a\"b\\c\n", nullptr,
         R"(window.dispatchEvent(new CustomEvent("a\"b\\c\n", { detail: null })))"},
    };
    for (const auto& c : cases) {
        // The row's name is added to any failure, since the rows share this one test.
        EXPECT_EQ(page_event_script(c.event_name, c.detail), c.script) << c.name;
    }
}

TEST(PageEvents, DispatchGoesToTheMainWindow) {
    test_support::RecordingHandle shell;
    // Only the detail is given; the expected script shows the event name "brenvelt-update" added
    // by dispatch.
    dispatch_page_event(shell.handle, {{"stage", "installing"}});
    ASSERT_EQ(shell.backend->scripts.size(), 1u);
    EXPECT_EQ(
        shell.backend->scripts[0],
        R"(window.dispatchEvent(new CustomEvent("brenvelt-update", { detail: {"stage":"installing"} })))");
}

// Without a main window the event is dropped silently: nothing is recorded and nothing is
// reported.
TEST(PageEvents, WithoutMainWindowTheEventIsDropped) {
    test_support::RecordingHandle shell;
    shell.backend->has_main_window = false;
    dispatch_page_event(shell.handle, {{"stage", "installing"}});
    EXPECT_TRUE(shell.backend->scripts.empty());
}

}  // namespace
}  // namespace brenvelt::page
