/*
 * Tests the main window's setup without a display: bootstrap_script builds the script injected
 * into the page from the shell configuration, and open_main_window turns a ShellHandle into one
 * create-window request on a recording backend. The fixture shares that backend with each handle
 * it makes, so the tests read the requested WindowOptions afterwards, including the navigation
 * hook that decides which addresses load in place and which run the install command passed in.
 */
#include <gtest/gtest.h>

#include "recording_shell.hpp"

#include <memory>
#include <string>
#include <vector>

#include "config/build_settings.hpp"
#include "config/shell_config.hpp"
#include "main_window.hpp"

namespace brenvelt::app {
namespace {

config::ShellConfig test_config(std::string site_domain, std::string version) {
    config::ShellConfig config;
    config.product_name = "Brenvelt Касса";
    config.version = version;
    config.package.version = std::move(version);
    config.site_domain = std::move(site_domain);
    config.start_url = "https://kassa." + config.site_domain + "/pos";
    return config;
}

// The script freezes an object holding the platform and the version, and sends F11 to the
// fullscreen page on the site domain, not on the kassa host. The second case shows that prerelease
// and build parts of the version are copied unchanged.
TEST(BootstrapScript, ExactText) {
    const struct {
        const char* site_domain;
        const char* version;
        const char* script;
    } cases[] = {
        {"brenvelt.test", "0.2.1",
         "window.__BRENVELT_APP__ = Object.freeze({\"platform\":\"windows-kassa\","
         "\"version\":\"0.2.1\"});\n"
         "window.addEventListener('keydown', (e) => { if (e.key === 'F11') { "
         "e.preventDefault(); window.location.href = "
         "'https://brenvelt.test/zezir/fullscreen'; } }, true);"},
        {"example.com", "1.10.0-rc.1+build.7",
         "window.__BRENVELT_APP__ = Object.freeze({\"platform\":\"windows-kassa\","
         "\"version\":\"1.10.0-rc.1+build.7\"});\n"
         "window.addEventListener('keydown', (e) => { if (e.key === 'F11') { "
         "e.preventDefault(); window.location.href = "
         "'https://example.com/zezir/fullscreen'; } }, true);"},
    };
    for (const auto& c : cases) {
        const auto script = bootstrap_script(test_config(c.site_domain, c.version));
        ASSERT_TRUE(script.has_value()) << script.error();
        EXPECT_EQ(*script, c.script);
    }
}

// Checks the script built from the configuration compiled into this build, so its version must be
// the build's kVersion.
TEST(BootstrapScript, CompiledInConfiguration) {
    const auto config = config::build_shell_config();
    const auto script = bootstrap_script(config);
    ASSERT_TRUE(script.has_value()) << script.error();
    // The version is the build's (a release build carries its own).
    EXPECT_TRUE(script->starts_with(
        "window.__BRENVELT_APP__ = Object.freeze({\"platform\":\"windows-kassa\",\"version\":\"" +
        std::string(config::build::kVersion) + "\"});\n"));
    EXPECT_TRUE(
        script->ends_with("'https://" + config.site_domain + "/zezir/fullscreen'; } }, true);"));
}

// "0.2" has only two numbers, so no script is produced and the error quotes the version.
TEST(BootstrapScript, VersionThatIsNotSemanticIsRefused) {
    const auto script = bootstrap_script(test_config("brenvelt.test", "0.2"));
    ASSERT_FALSE(script.has_value());
    EXPECT_TRUE(script.error().starts_with("the application version `0.2` is not a semantic"))
        << script.error();
}

// A real window needs a display, which the end-to-end tests have; here the setup step's
// requests are recorded.
using RecordingBackend = test_support::RecordingShell;

// Each test gets a fresh recording backend; handle wraps a config in a ShellHandle that uses it.
class OpenMainWindow : public ::testing::Test {
  protected:
    // The recorded window options hold the navigation hook, and the hook a handle to this very
    // shell: without letting them go the shell would keep itself alive.
    ~OpenMainWindow() override { backend->created.clear(); }

    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    shell::ShellHandle handle(config::ShellConfig config) {
        return shell::ShellHandle(std::make_shared<const config::ShellConfig>(std::move(config)),
                                  backend);
    }
};

// No update run starts in these tests.
page::InstallCommand no_install() {
    return {};
}

// One request is recorded, with the default size of 1366 × 768, a minimum of 1024 × 640, and the
// window maximized; its single init script is the bootstrap script, limited to the main frame.
TEST_F(OpenMainWindow, CreatesTheMainWindowOnce) {
    const auto config = test_config("brenvelt.test", "0.2.1");
    int installs = 0;
    ASSERT_TRUE(open_main_window(handle(config), [&installs](shell::ShellHandle) { ++installs; }));
    ASSERT_EQ(backend->created.size(), 1u);
    const shell::WindowOptions& options = backend->created[0];
    EXPECT_EQ(options.label, "main");
    EXPECT_EQ(options.start_url, "https://kassa.brenvelt.test/pos");
    EXPECT_EQ(options.title, "Brenvelt Касса");
    EXPECT_EQ(options.inner_size.width, 1366);
    EXPECT_EQ(options.inner_size.height, 768);
    ASSERT_TRUE(options.min_inner_size.has_value());
    EXPECT_EQ(options.min_inner_size->width, 1024);
    EXPECT_EQ(options.min_inner_size->height, 640);
    EXPECT_TRUE(options.maximized);
    ASSERT_EQ(options.init_scripts.size(), 1u);
    EXPECT_EQ(options.init_scripts[0].source, *bootstrap_script(config));
    EXPECT_TRUE(options.init_scripts[0].main_frame_only);
    ASSERT_TRUE(options.navigation_hook);
    // The hook is the navigation policy: the application host loads in place.
    EXPECT_EQ(options.navigation_hook(*url::parse("https://kassa.brenvelt.test/other")),
              shell::NavigationDecision::Allow);
    // Its install command calls what main handed in.
    EXPECT_EQ(options.navigation_hook(*url::parse("https://brenvelt.test/download/?install")),
              shell::NavigationDecision::Cancel);
    // Only the "?install" address called the command handed in; the allowed navigation did not.
    EXPECT_EQ(installs, 1);
}

// Without a scheme the start address fails to parse; the parser's own message is returned, and
// nothing reaches the backend.
TEST_F(OpenMainWindow, StartAddressThatDoesNotParseFailsWithoutAWindow) {
    auto config = test_config("brenvelt.test", "0.2.1");
    config.start_url = "kassa.brenvelt.test/pos";
    const auto opened = open_main_window(handle(config), no_install());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text, url::parse(config.start_url).error());
    EXPECT_TRUE(backend->created.empty());
}

// The backend's refusal text comes back unchanged as the error of open_main_window.
TEST_F(OpenMainWindow, WindowCreationFailureIsReturned) {
    backend->window_refusal = shell::ShellError{"a window labelled `main` already exists"};
    const auto opened =
        open_main_window(handle(test_config("brenvelt.test", "0.2.1")), no_install());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text, "a window labelled `main` already exists");
}

}  // namespace
}  // namespace brenvelt::app
