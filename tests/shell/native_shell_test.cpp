/*
 * Tests NativeShell, which keeps the open windows by label and routes calls from any thread to
 * them through a NativePlatform. Calls made off the UI thread are posted through the platform's
 * wake hook and run when the UI thread drains. Here the test thread is the UI thread:
 * TestPlatform.serve drains when woken, and RecordingWindow logs each request to a shared Journal.
 * RecordingWindow also holds back each script's done callback, so a test decides when the web view
 * has finished a script.
 */
#include "shell/native_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_config.hpp"

namespace brenvelt::shell {
namespace {

using namespace std::chrono_literals;

// What the windows of the platform below were asked, in order. UI thread only.
struct Journal {
    // Every platform and window request, as a string, in the order it ran.
    std::vector<std::string> calls;
    // The done callbacks of scripts the web view has not finished yet.
    std::vector<std::function<void()>> scripts_to_finish;
};

class RecordingWindow final : public NativeWindow {
  public:
    RecordingWindow(std::string label, Journal& journal)
        : label_(std::move(label)), journal_(journal) {}
    // The script is logged and its done callback kept; it runs only when a test calls it from the
    // journal.
    std::expected<void, ShellError> evaluate_script(const std::string& script,
                                                    std::function<void()> done) override {
        journal_.calls.push_back(label_ + " script " + script);
        journal_.scripts_to_finish.push_back(std::move(done));
        return {};
    }
    bool is_full_screen() const override { return full_screen_; }
    std::expected<void, ShellError> set_full_screen(bool on) override {
        journal_.calls.push_back(label_ + (on ? " full screen on" : " full screen off"));
        full_screen_ = on;
        return {};
    }
    void release_engine() override { journal_.calls.push_back(label_ + " release engine"); }

  private:
    std::string label_;
    Journal& journal_;
    bool full_screen_ = false;
};

// A platform whose UI thread is the test's own: it drains when the test lets it.
class TestPlatform final : public NativePlatform {
  public:
    // Windows opened here write to the same journal.
    explicit TestPlatform(Journal& journal) : journal_(journal) {}

    // May be called from any thread, so the count is kept under the mutex.
    void wake(NativeShell&) override {
        std::lock_guard lock(mutex_);
        ++wakes_;
        woken_.notify_all();
    }
    std::expected<std::unique_ptr<NativeWindow>, ShellError> open_window(
        NativeShell&, std::uint64_t, WindowOptions options, const url::Url& start) override {
        journal_.calls.push_back("open " + options.label + " at " + start.href());
        // A window titled "refuse" fails to open, as a platform without a web view would.
        if (options.title == "refuse") {
            return std::unexpected(ShellError{"no web view for you"});
        }
        return std::make_unique<RecordingWindow>(options.label, journal_);
    }
    std::expected<void, ShellError> open_url(const std::string& url) override {
        journal_.calls.push_back("open url " + url);
        return {};
    }

    // UI thread: drains whenever woken until `done` says so.
    void serve(NativeShell& shell, const std::function<bool()>& done) {
        // Each pass waits at most 10 ms, so done is checked again even when no wake comes.
        int seen = 0;
        while (!done()) {
            {
                std::unique_lock lock(mutex_);
                woken_.wait_for(lock, 10ms, [&] { return wakes_ != seen; });
                seen = wakes_;
            }
            // Drains after every pass, woken or not.
            shell.drain();
        }
    }

  private:
    Journal& journal_;
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
};

class NativeShellTest : public ::testing::Test {
  protected:
    std::expected<Window, ShellError> open(
        const std::string& label, const std::string& title = "till",
        const std::string& start_url = "https://kassa.brenvelt.test/pos") {
        WindowOptions options;
        options.label = label;
        options.start_url = start_url;
        options.title = title;
        return handle.create_window(std::move(options));
    }

    // Runs `work` on a thread of its own while this thread serves as the UI thread.
    void off_the_ui_thread(const std::function<void()>& work) {
        // Set only once work has returned, so serve keeps draining for as long as work may be
        // waiting on the UI thread.
        std::atomic<bool> finished = false;
        std::thread other([&] {
            work();
            finished = true;
        });
        platform->serve(*shell, [&] { return finished.load(); });
        other.join();
        // A last drain runs whatever was queued between the last serve pass and finished being
        // set.
        shell->drain();
    }

    Journal journal;
    // Kept as a raw pointer so tests can call serve; the shell's unique_ptr deletes it.
    TestPlatform* platform = new TestPlatform(journal);  // owned by the shell
    std::shared_ptr<NativeShell> shell =
        std::make_shared<NativeShell>(std::unique_ptr<NativePlatform>(platform));
    // test_support::demo_config() supplies the handle's configuration.
    ShellHandle handle{test_support::demo_config(), shell};
};

TEST_F(NativeShellTest, WindowsOpenOnTheUiThreadWithUniqueLabels) {
    ASSERT_TRUE(open("main").has_value());
    const auto twice = open("main");
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().text, "a window labelled `main` already exists");
    // The journal below shows that a start address that does not parse never reaches the platform.
    EXPECT_FALSE(open("bad", "till", "not a url").has_value());

    std::expected<Window, ShellError> elsewhere;
    // create_window is not posted to the UI thread: it fails at once when called from any other
    // thread.
    off_the_ui_thread([&] { elsewhere = open("other"); });
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(elsewhere.error().text, "windows are created on the UI thread only");
    EXPECT_EQ(journal.calls,
              (std::vector<std::string>{"open main at https://kassa.brenvelt.test/pos"}));
}

TEST_F(NativeShellTest, AWindowThatFailsToOpenIsNotKept) {
    const auto refused = open("main", "refuse");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "no web view for you");
    EXPECT_FALSE(handle.find_window("main").has_value());
    EXPECT_TRUE(open("main").has_value());  // the label is free again
}

// Each call from the other thread waits for its turn on the UI thread, so the journal keeps their
// order. is_full_screen reads true because the set_full_screen before it has already run.
TEST_F(NativeShellTest, CallsFromAnotherThreadReachTheWindowInOrder) {
    ASSERT_TRUE(open("main").has_value());
    std::optional<Window> found;
    std::optional<Window> missing;
    std::expected<bool, ShellError> full_screen;
    off_the_ui_thread([&] {
        found = handle.find_window("main");
        missing = handle.find_window("other");
        if (!found) {
            return;
        }
        (void)handle.evaluate_script(*found, "1");
        (void)handle.set_full_screen(*found, true);
        (void)handle.evaluate_script(*found, "2");
        full_screen = handle.is_full_screen(*found);
        (void)handle.open_url("https://example.org/");
    });
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->label, "main");
    EXPECT_FALSE(missing.has_value());
    ASSERT_TRUE(full_screen.has_value());
    EXPECT_TRUE(*full_screen);
    EXPECT_EQ(journal.calls,
              (std::vector<std::string>{"open main at https://kassa.brenvelt.test/pos",
                                        "main script 1", "main full screen on", "main script 2",
                                        "open url https://example.org/"}));
}

// After window_closed, find_window no longer returns it, and calls with the old Window fail with
// one message on every thread; the other window stays.
TEST_F(NativeShellTest, AClosedWindowRefusesCallsFromEveryThread) {
    const auto main = open("main");
    const auto other = open("other");
    ASSERT_TRUE(main && other);
    shell->window_closed(other->id);
    EXPECT_FALSE(handle.find_window("other").has_value());
    const std::string closed = "the window `other` is closed";
    EXPECT_EQ(handle.evaluate_script(*other, "x").error().text, closed);
    EXPECT_EQ(handle.is_full_screen(*other).error().text, closed);
    std::vector<std::string> refusals;
    off_the_ui_thread([&] {
        refusals.push_back(handle.evaluate_script(*other, "x").error().text);
        refusals.push_back(handle.set_full_screen(*other, true).error().text);
        refusals.push_back(handle.is_full_screen(*other).error().text);
    });
    EXPECT_EQ(refusals, (std::vector<std::string>(3, closed)));
    EXPECT_TRUE(handle.find_window("main").has_value());
}

// clean_up_before_exit must not return while a script it follows is unfinished in the web view.
TEST_F(NativeShellTest, CleanUpWaitsForScriptsTheWebViewHasNotFinished) {
    const auto main = open("main");
    ASSERT_TRUE(main.has_value());
    std::atomic<bool> cleaned = false;
    std::thread task([&] {
        (void)handle.evaluate_script(*main, "last event");
        handle.clean_up_before_exit();
        cleaned = true;
    });
    // Serves until the script's done callback has been recorded, which means the script has
    // reached the window.
    platform->serve(*shell, [&] { return !journal.scripts_to_finish.empty(); });
    // The script has reached the web view but is not finished there: the clean-up goes on
    // waiting while the UI thread keeps serving.
    const auto later = std::chrono::steady_clock::now() + 200ms;
    platform->serve(*shell, [&] { return std::chrono::steady_clock::now() >= later; });
    EXPECT_FALSE(cleaned.load());
    // Finishing the script is what lets the clean-up return.
    journal.scripts_to_finish.front()();
    platform->serve(*shell, [&] { return cleaned.load(); });
    task.join();
}

// The journal must show the page's last script first, then each window's engine released in the
// order the windows opened.
TEST_F(NativeShellTest, CleanUpReleasesEveryEngineAfterThePagesLastEvents) {
    ASSERT_TRUE(open("main").has_value());
    ASSERT_TRUE(open("second").has_value());
    const auto main = handle.find_window("main");
    ASSERT_TRUE(main.has_value());
    const std::vector<std::string> released = {"main script last event", "main release engine",
                                               "second release engine"};

    // From the update task: on the UI thread, once the page has its last event.
    journal.calls.clear();
    std::atomic<bool> cleaned = false;
    std::thread task([&] {
        (void)handle.evaluate_script(*main, "last event");
        handle.clean_up_before_exit();
        cleaned = true;
    });
    platform->serve(*shell, [&] {
        // The web view finishes the script while the clean-up waits for it.
        for (auto& finish : std::exchange(journal.scripts_to_finish, {})) {
            finish();
        }
        return cleaned.load();
    });
    task.join();
    EXPECT_EQ(journal.calls, released);

    // On the UI thread itself, at once.
    journal.calls.clear();
    (void)handle.evaluate_script(*main, "last event");
    handle.clean_up_before_exit();
    EXPECT_EQ(journal.calls, released);
}

// start only schedules the setup step; it runs inside the next drain, with the handle passed in.
TEST_F(NativeShellTest, TheSetupStepRunsOnceTheLoopDrains) {
    std::vector<std::string> ran;
    shell->start(
        [&](ShellHandle) -> std::expected<void, ShellError> {
            ran.push_back("setup");
            return {};
        },
        handle);
    EXPECT_TRUE(ran.empty());
    shell->drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"setup"}));
}

}  // namespace
}  // namespace brenvelt::shell
