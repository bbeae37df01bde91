// The test engine holds the program to WebView2's rules only if it catches their breaches: here a
// host of its own breaks each rule on purpose, and the engine must refuse the call or write the
// breach down, while a well-behaved host leaves no breach. Runs under wine beside the engine
// (WebView2Loader.dll in the same folder), with no display.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "shell/win32/com.hpp"

namespace {

using brenvelt::shell::Com;
using brenvelt::shell::ControllerDone;
using brenvelt::shell::EnvironmentDone;
using brenvelt::shell::NavigationStarting;
using brenvelt::shell::ScriptDone;
using namespace std::chrono_literals;

// Runs the thread's message loop until `done` or a few seconds have passed.
bool pump_until(const std::function<bool()>& done) {
    // The ten-second limit turns a completion that never arrives into a failed assertion instead
    // of a hung run; `done` is checked before each round, so a condition that already holds
    // returns true without pumping anything.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    MSG message;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        // Each round drains every queued message, including the engine's 20 ms thread timer, whose
        // callback runs the queued completions and reads the commands. It then waits up to 10 ms
        // for new input, so the loop neither spins nor oversleeps.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Every suite built on this fixture runs SetUpTestSuite, which fills the shared statics with a new
// environment, controller and view. Its tests then share that one view in turn.
class EngineRules : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        // The process id keeps concurrent runs from sharing a record.log. The variable is set
        // before the engine is loaded, because the engine reads it once, on first use, and never
        // again.
        folder = std::filesystem::path(temp) /
                 (L"engine-rules-" + std::to_wstring(::GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        ::SetEnvironmentVariableW(L"BRENVELT_TEST_ENGINE_DIR", folder.c_str());

        wchar_t program[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, program, MAX_PATH);
        const auto engine = std::filesystem::path(program).parent_path() / L"WebView2Loader.dll";
        // The engine takes the thread that calls its create function as the UI thread, so this
        // thread, made single-threaded above, must be the one that pumps messages and makes every
        // later call.
        HMODULE loader = ::LoadLibraryW(engine.c_str());
        ASSERT_NE(loader, nullptr);
        using Create =
            HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
        auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(
            ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        ASSERT_NE(create, nullptr);

        // A message-only window needs no display and is still a real window, so the engine records
        // parentIsWindow as true.
        parent = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                   nullptr);
        Com<ICoreWebView2Environment> environment;
        ASSERT_TRUE(
            SUCCEEDED(create(nullptr, nullptr, nullptr,
                             EnvironmentDone::make([&](HRESULT, ICoreWebView2Environment* e) {
                                 // The completion arrives on a later timer tick, never inside
                                 // create(), so the reference capture stays valid only because the
                                 // next line pumps until it has run.
                                 environment = Com<ICoreWebView2Environment>::share(e);
                                 return S_OK;
                             }).get())));
        ASSERT_TRUE(pump_until([&] { return static_cast<bool>(environment); }));
        ASSERT_TRUE(SUCCEEDED(environment->CreateCoreWebView2Controller(
            parent, ControllerDone::make([](HRESULT, ICoreWebView2Controller* c) {
                        // The lambda has no captures; it can still assign `controller` because
                        // that is a static member.
                        controller = Com<ICoreWebView2Controller>::share(c);
                        return S_OK;
                    }).get())));
        ASSERT_TRUE(pump_until([] { return static_cast<bool>(controller); }));
        ASSERT_TRUE(SUCCEEDED(controller->get_CoreWebView2(view.put())));
    }

    static void TearDownTestSuite() {
        view.reset();
        controller.reset();
        // Errors from removing the folder are ignored, so teardown cannot fail a suite.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The breaches the engine has written down so far, one record a line.
    static std::string breaches() {
        // The log is only ever appended to, and this filter keeps lines in order. A later call's
        // result therefore starts with an earlier one, and callers take substr(before.size()) to
        // get just the new breaches.
        std::ifstream log(folder / L"record.log");
        std::string line;
        std::string found;
        while (std::getline(log, line)) {
            if (line.find("\"breach\"") != std::string::npos) {
                found += line + "\n";
            }
        }
        return found;
    }

    // Evaluates a script whose completion handler runs `handler`, and waits for it.
    static void with_completion(std::function<void()> handler) {
        // The flag is shared with the handler object the engine holds, so it stays valid even if
        // pump_until gives up before the completion runs.
        auto ran = std::make_shared<bool>(false);
        ASSERT_TRUE(
            SUCCEEDED(view->ExecuteScript(L"1", ScriptDone::make([ran, handler](HRESULT, LPCWSTR) {
                                                    // The handler runs inside the engine's deliver().
                                                    // Its duration, any messages taken from the queue
                                                    // and any program it starts while running are what
                                                    // the engine judges.
                                                    handler();
                                                    *ran = true;
                                                    return S_OK;
                                                }).get())));
        ASSERT_TRUE(pump_until([ran] { return *ran; }));
    }

    static inline std::filesystem::path folder;
    static inline HWND parent = nullptr;
    static inline Com<ICoreWebView2Controller> controller;
    static inline Com<ICoreWebView2> view;
};

TEST_F(EngineRules, CompletionsComeFromTheMessageLoopNeverInsideTheCall) {
    bool returned = false;
    bool completed_inside_the_call = false;
    bool completed = false;
    ASSERT_TRUE(SUCCEEDED(view->ExecuteScript(L"1", ScriptDone::make([&](HRESULT, LPCWSTR) {
                                                        // If the engine invoked the handler synchronously,
                                                        // `returned` would still be false here, because it
                                                        // is only set after ExecuteScript returns.
                                                        completed_inside_the_call = !returned;
                                                        completed = true;
                                                        return S_OK;
                                                    }).get())));
    returned = true;
    ASSERT_TRUE(pump_until([&] { return completed; }));
    EXPECT_FALSE(completed_inside_the_call);
}

TEST_F(EngineRules, ACallFromAnotherThreadFailsWithWrongThreadAndIsRecorded) {
    const std::string before = breaches();
    HRESULT result = S_OK;
    // The engine compares the calling thread with the thread that created the environment. It
    // writes {"breach":"wrong-thread"} and returns RPC_E_WRONG_THREAD. join() makes `result` safe
    // to read.
    std::thread other([&] { result = view->Navigate(L"https://kassa.brenvelt.test/"); });
    other.join();
    EXPECT_EQ(result, RPC_E_WRONG_THREAD);
    const std::string after = breaches().substr(before.size());
    EXPECT_NE(after.find("\"wrong-thread\""), std::string::npos) << after;
}

struct HandlerCase {
    const char* name;
    std::function<void()> handler;
    const char* breach;  // null: none
};

// Gives gtest the case's name for failure messages instead of a byte dump of the struct.
void PrintTo(const HandlerCase& handler_case, std::ostream* out) {
    *out << handler_case.name;
}

class HandlerRules : public EngineRules, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(HandlerRules, WhatAHandlerDoesIsHeldToTheRules) {
    const std::string before = breaches();
    with_completion(GetParam().handler);
    const std::string after = breaches().substr(before.size());
    if (GetParam().breach == nullptr) {
        // With no expected breach, any new breach line at all fails the case.
        EXPECT_EQ(after, "");
    } else {
        EXPECT_NE(after.find(std::string("\"") + GetParam().breach + "\""), std::string::npos)
            << after;
    }
}

// RunsLong sleeps 400 ms, past the engine's 250 ms bound. RunsAMessageLoop posts itself WM_NULL so
// PeekMessage really removes a message, which the engine's WH_GETMESSAGE hook sees while a handler
// runs. StartsAProgram is caught because the engine reroutes the main module's imports, and the
// main module here is this test executable.
INSTANTIATE_TEST_SUITE_P(
    Handlers, HandlerRules,
    ::testing::Values(HandlerCase{"ReturnsPromptly", [] {}, nullptr},
                      HandlerCase{"RunsLong", [] { ::Sleep(400); }, "slow-handler"},
                      HandlerCase{"RunsAMessageLoop",
                                  [] {
                                      ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
                                      MSG message;
                                      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                                          ::DispatchMessageW(&message);
                                      }
                                  },
                                  "nested-message-loop"},
                      // What the shell's opener did once: the system browser started from
                      // inside the navigation event.
                      HandlerCase{"StartsAProgram",
                                  [] {
                                      ::ShellExecuteW(nullptr, L"open", L"cmd.exe", L"/c exit",
                                                      nullptr, SW_HIDE);
                                  },
                                  "started-a-program"}),
    [](const auto& info) { return std::string(info.param.name); });

// Last of its suite: the controller stays closed (a suite of its own makes a new one).
TEST_F(EngineRules, AfterCloseCallsFailAndHandlersAreLetGo) {
    // After `alive` is reset, only the copy captured inside the handler keeps the int alive. Its
    // expiry therefore shows the handler object itself was destroyed.
    auto alive = std::make_shared<int>(0);
    EventRegistrationToken token{};
    ASSERT_TRUE(SUCCEEDED(view->add_NavigationStarting(
        NavigationStarting::make([alive](ICoreWebView2*,
                                         ICoreWebView2NavigationStartingEventArgs*) {
            return S_OK;
        }).get(),
        &token)));
    std::weak_ptr<int> handler_holds = alive;
    alive.reset();
    // This proves the engine does hold the handler before Close. Without it, the expiry check
    // below would pass trivially.
    ASSERT_FALSE(handler_holds.expired());

    ASSERT_EQ(controller->Close(), S_OK);
    EXPECT_TRUE(handler_holds.expired()) << "the engine still holds an event handler";
    // After Close the engine refuses with HRESULT_FROM_WIN32(ERROR_INVALID_STATE) and records
    // {"refused":...}. That is not a breach, so the harness does not count it.
    EXPECT_EQ(view->Navigate(L"https://kassa.brenvelt.test/"),
              HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(controller->put_Bounds(RECT{0, 0, 10, 10}), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(controller->NotifyParentWindowPositionChanged(),
              HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
}

}  // namespace
