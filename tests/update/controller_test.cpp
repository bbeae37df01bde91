/*
 * Drives the update controller with scripted steps and reads back the events it sends to the page
 * through a recording shell. run_update_with runs check, download, verify and install in that
 * order and returns once they are done. start_update and start_update_with only queue a task on
 * the shell, guarded by the shared update_running flag, so the tests run that queued task
 * themselves. The scripted hand-off returns an error, so a full run ends with an installing event
 * and then one error event. page_details parses the events back out of the scripts the shell ran.
 */
#include "update/controller.hpp"

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recording_shell.hpp"

namespace brenvelt::update {
namespace {

// The detail of each event the page received, in order.
std::vector<nlohmann::json> page_details(const test_support::RecordingShell& shell) {
    // Every script must be exactly this dispatch call wrapped around one JSON detail. Anything
    // else is flagged, and its middle is still parsed, which throws on text that is not JSON.
    const std::string prefix =
        R"(window.dispatchEvent(new CustomEvent("brenvelt-update", { detail: )";
    const std::string suffix = " }))";
    std::vector<nlohmann::json> details;
    for (const auto& script : shell.scripts) {
        EXPECT_TRUE(script.starts_with(prefix) && script.ends_with(suffix)) << script;
        details.push_back(nlohmann::json::parse(
            script.substr(prefix.size(), script.size() - prefix.size() - suffix.size())));
    }
    return details;
}

// The full message the page shows for a failed run, with the reason in parentheses.
std::string failure(std::string_view reason) {
    return "Не удалось обновить (" + std::string(reason) +
           "). Проверьте интернет и нажмите «Обновить сейчас» ещё раз; не выйдет — скачайте "
           "программу заново на brenvelt.test/download";
}

// The opening event carries progress as an explicit null rather than leaving the key out, so
// equality with the parsed details needs the key.
const nlohmann::json kStartEvent = {{"progress", nullptr}, {"stage", "downloading"}};
const nlohmann::json kInstallingEvent = {{"stage", "installing"}};

nlohmann::json progress_event(double progress) {
    return {{"progress", progress}, {"stage", "downloading"}};
}

nlohmann::json error_event(std::string_view reason) {
    return {{"message", failure(reason)}, {"stage", "error"}};
}

// Every scripted failure is a Network error; these tests look only at its text.
UpdateError error(std::string text) {
    return {UpdateErrorKind::Network, std::move(text)};
}

// A run whose server offers a release delivered in the given pieces.
struct ScriptedRun {
    ScriptedRun(std::vector<std::size_t> pieces, std::optional<std::uint64_t> announced,
                std::optional<UpdateError> verify_error = std::nullopt)
        : pieces(std::move(pieces)), announced(announced), verify_error(std::move(verify_error)) {}

    // Byte counts handed to on_chunk one by one, each followed by that many 0x42 bytes in the
    // buffer, so the package size is their sum.
    std::vector<std::size_t> pieces;
    // The total passed with every chunk; nullopt and 0 let the tests check the runs where no
    // progress can be computed.
    std::optional<std::uint64_t> announced;
    std::optional<UpdateError> verify_error;
    // Names of the steps in the order they were called, with the byte count for verify and
    // install.
    std::vector<std::string> calls;

    // The lambdas capture this, so the ScriptedRun must outlive every use of the returned steps.
    UpdateSteps steps() {
        return {
            .check = [this]() -> std::expected<std::optional<UpdateRecord>, UpdateError> {
                calls.push_back("check");
                // Only the version is set, and the check always offers this release.
                UpdateRecord record;
                record.version = "0.2.2";
                return record;
            },
            .download = [this](const UpdateRecord&, const UpdateSteps::OnChunk& on_chunk,
                               const UpdateSteps::OnFinished& on_finished)
                -> std::expected<os::ByteBuffer, UpdateError> {
                calls.push_back("download");
                os::ByteBuffer buffer;
                for (std::size_t piece : pieces) {
                    // on_chunk gets the piece size, not a running total, together with the
                    // announced size; the expected progress values show the controller adds the
                    // pieces up itself.
                    on_chunk(piece, announced);
                    std::vector<std::uint8_t> bytes(piece, 0x42);
                    EXPECT_TRUE(buffer.append(bytes).has_value());
                }
                // on_finished follows the last piece, once the buffer holds all the bytes.
                on_finished();
                return buffer;
            },
            .verify = [this](const DownloadedPackage& package,
                             const UpdateRecord&) -> std::expected<void, UpdateError> {
                // The recorded size is the buffer's byte count, 1000 in the first test.
                calls.push_back("verify " + std::to_string(package.size()));
                if (verify_error) {
                    return std::unexpected(*verify_error);
                }
                return {};
            },
            .install =
                [this](const os::ByteBuffer& bytes, const UpdateRecord&,
                       const std::function<void()>& release_shell) {
                    calls.push_back("install " + std::to_string(bytes.size()));
                    // Calling release_shell is what the clean_ups count in the first test records.
                    // The error returned afterwards means the hand-off did not start, so the run
                    // still ends with an error event.
                    release_shell();
                    return error("the system is out of memory or resources");
                },
        };
    }
};

TEST(UpdateController, ThirtyBytePiecesOfAThousandReportEverySixPercentThenAll) {
    // 33 pieces of 30 bytes make 990, and the last 10 bring the total to the announced 1000. Every
    // two pieces add 6 points, so reports fall at 6, 12 and so on up to 96 %. Piece 33 reaches 99
    // %, only 3 points past 96, and waits; the final piece reports 100 %.
    ScriptedRun run(std::vector<std::size_t>(33, 30), 1000);
    run.pieces.push_back(10);
    test_support::RecordingHandle shell;

    run_update_with(shell.handle, run.steps());

    std::vector<nlohmann::json> expected{kStartEvent};
    for (int percent = 6; percent <= 96; percent += 6) {
        expected.push_back(progress_event(percent / 100.0));
    }
    expected.push_back(progress_event(1.0));
    expected.push_back(kInstallingEvent);
    expected.push_back(error_event("the system is out of memory or resources"));
    EXPECT_EQ(page_details(*shell.backend), expected);
    // install receives the same 1000 bytes that verify did.
    EXPECT_EQ(run.calls,
              (std::vector<std::string>{"check", "download", "verify 1000", "install 1000"}));
    // The installer hand-off is given the shell's clean-up before exit.
    EXPECT_EQ(shell.backend->clean_ups, 1);
    // The page gets the decimal forms it expects.
    EXPECT_NE(shell.backend->scripts[1].find(R"("progress":0.06)"), std::string::npos);
    EXPECT_NE(shell.backend->scripts[17].find(R"("progress":1.0)"), std::string::npos);
}

TEST(UpdateController, ProgressEvents) {
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;
        std::optional<std::uint64_t> announced;
        std::vector<double> reported;
    };
    // Each expected list follows one rule: report when progress is at least 5 points above the
    // last report, or at 100 %. For {3,3,3,1,90}, 3 % waits and 6 % is reported; 9 % and 10 % are
    // less than 5 points past 6, and 100 % is reported. Without a usable announced size no
    // progress event is sent at all.
    const Case cases[] = {
        {"a jump from 98 % to 100 % is reported", {98, 2}, 100, {0.98, 1.0}},
        {"steps under five points wait", {3, 3, 3, 1, 90}, 100, {0.06, 1.0}},
        {"exactly five points apart", {5, 5, 4, 1, 85}, 100, {0.05, 0.10, 0.15, 1.0}},
        {"no announced size", {10, 20, 30}, std::nullopt, {}},
        {"an announced size of zero", {10, 20, 30}, 0, {}},
        {"one piece", {4096}, 4096, {1.0}},
        {"every piece at 100 % is reported", {100, 0}, 100, {1.0, 1.0}},
    };
    for (const auto& c : cases) {
        ScriptedRun run(c.pieces, c.announced);
        test_support::RecordingHandle shell;
        run_update_with(shell.handle, run.steps());

        std::vector<nlohmann::json> expected{kStartEvent};
        for (double progress : c.reported) {
            expected.push_back(progress_event(progress));
        }
        expected.push_back(kInstallingEvent);
        expected.push_back(error_event("the system is out of memory or resources"));
        EXPECT_EQ(page_details(*shell.backend), expected) << c.name;
    }
}

TEST(UpdateController, ASignatureFailureComesAfterInstalling) {
    // Verification fails after the download has completed, so the installing event has already
    // gone out and install is never called.
    ScriptedRun run({50, 50}, 100,
                    UpdateError{UpdateErrorKind::Minisign, "The signature verification failed"});
    test_support::RecordingHandle shell;
    run_update_with(shell.handle, run.steps());

    EXPECT_EQ(page_details(*shell.backend),
              (std::vector<nlohmann::json>{kStartEvent, progress_event(0.5), progress_event(1.0),
                                           kInstallingEvent,
                                           error_event("The signature verification failed")}));
    EXPECT_EQ(run.calls, (std::vector<std::string>{"check", "download", "verify 100"}));
}

TEST(UpdateController, EndsWithOneErrorEventBeforeTheDownload) {
    struct Case {
        const char* name;
        std::expected<std::optional<UpdateRecord>, UpdateError> check;
        std::string reason;
    };
    // The no-release reason is the controller's own text, while the network reason is passed
    // through unchanged.
    const Case cases[] = {
        {"no newer release", std::optional<UpdateRecord>{},
         "Новой версии на сервере нет — перезапустите программу"},
        {"unreachable endpoint",
         std::unexpected(error("error sending request for url "
                               "(https://brenvelt.test/download/files/version.json)")),
         "error sending request for url (https://brenvelt.test/download/files/version.json)"},
    };
    for (const auto& c : cases) {
        test_support::RecordingHandle shell;
        bool downloaded = false;
        UpdateSteps steps{
            .check = [&] { return c.check; },
            .download =
                [&](const UpdateRecord&, const UpdateSteps::OnChunk&,
                    const UpdateSteps::OnFinished&) -> std::expected<os::ByteBuffer, UpdateError> {
                downloaded = true;
                return std::unexpected(error("unused"));
            },
            .verify = {},
            .install = {},
        };
        run_update_with(shell.handle, steps);
        EXPECT_FALSE(downloaded) << c.name;
        EXPECT_EQ(page_details(*shell.backend),
                  (std::vector<nlohmann::json>{kStartEvent, error_event(c.reason)}))
            << c.name;
    }
}

TEST(UpdateController, AFailedDownloadSendsNoInstallingEvent) {
    test_support::RecordingHandle shell;
    UpdateSteps steps{
        .check = [] { return std::optional<UpdateRecord>(UpdateRecord{}); },
        .download =
            [](const UpdateRecord&, const UpdateSteps::OnChunk& on_chunk,
               const UpdateSteps::OnFinished&) -> std::expected<os::ByteBuffer, UpdateError> {
            // 60 of 100 gives one 0.6 event. The download then fails without calling on_finished,
            // and no installing event follows.
            on_chunk(60, 100);
            return std::unexpected(error("request or response body error for url (x)"));
        },
        .verify = {},
        .install = {},
    };
    run_update_with(shell.handle, steps);
    EXPECT_EQ(
        page_details(*shell.backend),
        (std::vector<nlohmann::json>{kStartEvent, progress_event(0.6),
                                     error_event("request or response body error for url (x)")}));
}

TEST(UpdateController, WithoutMainWindowTheRunCarriesOn) {
    ScriptedRun run({10}, 10);
    test_support::RecordingHandle shell;
    // Without a window the scripts are dropped, but the steps still run through to install.
    shell.backend->has_main_window = false;
    run_update_with(shell.handle, run.steps());
    EXPECT_TRUE(shell.backend->scripts.empty());
    EXPECT_EQ(run.calls.back(), "install 10");
}

class StartUpdateTest : public ::testing::Test {
  protected:
    // update_running is shared by the whole process, so each test starts and ends with it cleared
    // and a run left over from one test cannot block the next.
    void SetUp() override { update_running = false; }
    void TearDown() override { update_running = false; }
};

TEST_F(StartUpdateTest, ManyConcurrentCommandsStartOneRun) {
    // Port 1 on loopback refuses at once, so the real run fails fast without leaving the machine.
    test_support::RecordingHandle shell;
    auto settings =
        read_update_settings({.endpoints = {"https://127.0.0.1:1/download/files/version.json"}});
    ASSERT_TRUE(settings) << settings.error().text;
    const auto update_settings = std::make_shared<const UpdateSettings>(std::move(*settings));

    std::vector<std::jthread> pages;
    // Eight threads issue 200 commands each, 1600 in all, and exactly one of them may win the flag
    // and queue a task.
    for (int i = 0; i < 8; ++i) {
        pages.emplace_back([&] {
            for (int j = 0; j < 200; ++j) {
                start_update(shell.handle, update_settings);
            }
        });
    }
    // Destroying the jthreads joins them, so every command has returned before the count is
    // checked.
    pages.clear();
    // The shell only records tasks, and none has run yet, so the flag is still held.
    ASSERT_EQ(shell.backend->tasks.size(), 1u);
    EXPECT_TRUE(update_running);

    // The task clears the flag only when it ends, after its error event.
    shell.backend->tasks[0]();
    EXPECT_FALSE(update_running);
    const auto details = page_details(*shell.backend);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0], kStartEvent);
    EXPECT_EQ(details[1]["stage"], "error");
    // The message is searched for the request error with its URL rather than matched whole.
    EXPECT_NE(
        details[1]["message"].get<std::string>().find(
            "error sending request for url (https://127.0.0.1:1/download/files/version.json)"),
        std::string::npos)
        << details[1]["message"];

    // A later command starts a fresh run.
    start_update(shell.handle, update_settings);
    // After the run the flag is free, so one more command queues a second task.
    EXPECT_EQ(shell.backend->tasks.size(), 2u);
}

// A step that throws ends the run like a step that fails: one error event with the exception's
// text, and the flag cleared so that the next command runs again.
TEST_F(StartUpdateTest, AThrowingStepEndsTheRunWithOneErrorEvent) {
    struct Thrown {};
    struct Case {
        const char* name;
        const char* throwing_step;
        std::function<void()> raise;
        std::vector<nlohmann::json> events_before_error;
        std::string reason;
    };
    // An exception not derived from std::exception has no what(), so its reason is the fixed
    // kUnexpectedFailureText; the other exceptions carry their what() text.
    const Case cases[] = {
        {"the check",
         "check",
         [] { throw std::runtime_error("manifest reader gave up"); },
         {kStartEvent},
         "manifest reader gave up"},
        {"the download, after a piece",
         "download",
         [] { throw std::bad_alloc(); },
         {kStartEvent, progress_event(0.5)},
         std::bad_alloc().what()},
        {"the verification",
         "verify",
         [] { throw Thrown{}; },
         {kStartEvent, progress_event(0.5), progress_event(1.0), kInstallingEvent},
         kUnexpectedFailureText},
        {"the hand-off",
         "install",
         [] { throw std::system_error(EMFILE, std::generic_category()); },
         {kStartEvent, progress_event(0.5), progress_event(1.0), kInstallingEvent},
         std::system_error(EMFILE, std::generic_category()).what()},
    };
    for (const auto& c : cases) {
        ScriptedRun run({50, 50}, 100);
        UpdateSteps steps = run.steps();
        // Throws only inside the step that the case names.
        const auto raise_in = [&](const char* step) {
            if (std::string_view(step) == c.throwing_step) {
                c.raise();
            }
        };
        // Each wrapper copies the scripted step into its capture and throws before calling it, so
        // the steps ahead of the throwing one behave as in a normal run.
        steps.check = [&, check = steps.check] {
            raise_in("check");
            return check();
        };
        steps.download = [&, download = steps.download](const UpdateRecord& record,
                                                        const UpdateSteps::OnChunk& on_chunk,
                                                        const UpdateSteps::OnFinished& on_finished)
            -> std::expected<DownloadedPackage, UpdateError> {
            // The download case reports one piece of 50 first, so a 0.5 event precedes the error,
            // and then throws without calling on_finished.
            if (std::string_view(c.throwing_step) == "download") {
                on_chunk(50, 100);
                c.raise();
            }
            return download(record, on_chunk, on_finished);
        };
        steps.verify = [&, verify = steps.verify](const DownloadedPackage& package,
                                                  const UpdateRecord& record) {
            raise_in("verify");
            return verify(package, record);
        };
        steps.install = [&, install = steps.install](const os::ByteBuffer& bytes,
                                                     const UpdateRecord& record,
                                                     const std::function<void()>& release_shell) {
            raise_in("install");
            return install(bytes, record, release_shell);
        };
        test_support::RecordingHandle shell;

        start_update_with(shell.handle, steps);
        ASSERT_EQ(shell.backend->tasks.size(), 1u) << c.name;
        EXPECT_TRUE(update_running) << c.name;
        // The task itself must catch the exception; one that escaped would fail this check.
        EXPECT_NO_THROW(shell.backend->tasks[0]()) << c.name;
        EXPECT_FALSE(update_running) << c.name;
        auto expected = c.events_before_error;
        expected.push_back(error_event(c.reason));
        EXPECT_EQ(page_details(*shell.backend), expected) << c.name;

        // A second command queues a new task, which shows the flag was released after the throw.
        start_update_with(shell.handle, steps);
        EXPECT_EQ(shell.backend->tasks.size(), 2u) << c.name;
        // That second task is never run, so the flag is cleared by hand before the next case.
        update_running = false;
    }
}

// When no thread can be had the command still returns normally (it runs in a GTK callback), the
// page hears why nothing happens, and the next command tries again.
TEST_F(StartUpdateTest, ATaskThatCannotStartGivesTheErrorEventAndClearsTheFlag) {
    test_support::RecordingHandle shell;
    // Makes the shell refuse to queue the task, with this error.
    shell.backend->task_refusal = shell::ShellError{"Resource temporarily unavailable"};
    const auto settings = std::make_shared<const UpdateSettings>();
    EXPECT_NO_THROW(start_update(shell.handle, settings));
    EXPECT_FALSE(update_running);
    EXPECT_TRUE(shell.backend->tasks.empty());
    // No start event comes before the error, since no step ran.
    EXPECT_EQ(page_details(*shell.backend),
              std::vector<nlohmann::json>{error_event("Resource temporarily unavailable")});

    // Once the shell accepts tasks again, the next command queues one and takes the flag.
    shell.backend->task_refusal.reset();
    start_update(shell.handle, settings);
    EXPECT_EQ(shell.backend->tasks.size(), 1u);
    EXPECT_TRUE(update_running);
}

}  // namespace
}  // namespace brenvelt::update
