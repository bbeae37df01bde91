// A stand-in for the WebView2 runtime, for the Windows program's end-to-end tests under wine,
// where the real runtime cannot run. Built as WebView2Loader.dll and put beside the program in
// place of the real loader, so the program under test is the very file that ships.
//
// It does what the program asks of the engine and writes each request down; it shows no page.
// The test drives it through a folder named by BRENVELT_TEST_ENGINE_DIR (a Windows path):
// - "record.log": one JSON object a line, appended in the order the program called, e.g.
//   {"call":"navigate","uri":"..."}; events the test raised end up there too, with the
//   program's answer ({"event":"navigation-starting",...,"cancelled":true});
// - "commands.txt": the test appends lines "navigate\tURI", "redirect\tURI" or "frame\tURI";
//   the engine reads complete lines on the UI thread (a timer) and raises NavigationStarting
//   (with IsRedirected false or true) or FrameNavigationStarting for the URI; "complete\tSTATUS"
//   and "frame-complete\tSTATUS" raise NavigationCompleted (for the latest top-level
//   navigation) or FrameNavigationCompleted, STATUS being "ok" or the number of a
//   COREWEBVIEW2_WEB_ERROR_STATUS that failed it; NavigateToString is answered as the runtime
//   does, with its own about:blank navigation starting and completing; "close-window"
//   asks the program's window to close, as its close button does. Only lines added after the
//   program created its environment count: a program that a test's program started (the one an
//   installer starts after an update) shares the folder without replaying its parent's commands.
// The environment's record carries the program's own arguments, read with the Windows rules.
// BRENVELT_TEST_ENGINE_START=missing-runtime makes the creation of the environment fail as it
// does when no runtime is installed.
//
// Only what the program uses is implemented; every other method answers E_NOTIMPL.
//
// It holds the program to WebView2's documented rules (see "WebView2's rules" below): calls from
// a thread other than the UI thread fail, calls after the controller's Close fail, and an event or
// completion handler that runs long, runs a message loop of its own or starts a program is written
// down as {"breach":...}; the harness fails a test whose engine recorded one.
#include <windows.h>

#include <WebView2.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/win32/com.hpp"

namespace {

using brenvelt::shell::co_task_copy;
using brenvelt::shell::Com;

// The reference counting and interface query of the program's own COM objects.
template <class Interface, const IID& interface_id>
using Object = brenvelt::shell::ComObject<Interface, interface_id>;

std::string utf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(length) - 1);
    return result;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          length);
    return result;
}

// A JSON string literal of UTF-8 text, every byte kept.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string quoted(const wchar_t* text) {
    return text == nullptr ? "null" : quoted(utf8(text));
}

// The folder shared with the test: the record written, the commands read.
class Channel {
  public:
    Channel() {
        wchar_t folder[MAX_PATH] = {};
        if (::GetEnvironmentVariableW(L"BRENVELT_TEST_ENGINE_DIR", folder, MAX_PATH) > 0) {
            folder_ = folder;
        }
    }

    void record(const std::string& line) {
        if (folder_.empty()) {
            return;
        }
        const std::wstring path = folder_ + L"\\record.log";
        HANDLE file =
            ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return;
        }
        const std::string text = line + "\n";
        DWORD written = 0;
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        ::CloseHandle(file);
    }

    // Commands already in the file are not this program's.
    void skip_existing_commands() {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        const std::wstring path = folder_ + L"\\commands.txt";
        if (!folder_.empty() &&
            ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != FALSE) {
            read_ = data.nFileSizeLow;
        }
    }

    // The complete command lines the test added since the last call.
    std::vector<std::string> new_commands() {
        std::vector<std::string> commands;
        if (folder_.empty()) {
            return commands;
        }
        const std::wstring path = folder_ + L"\\commands.txt";
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return commands;
        }
        std::string content;
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            content.append(buffer, got);
        }
        ::CloseHandle(file);
        while (true) {
            const std::size_t end = content.find('\n', read_);
            if (end == std::string::npos) {
                break;
            }
            commands.push_back(content.substr(read_, end - read_));
            read_ = end + 1;
        }
        return commands;
    }

  private:
    std::wstring folder_;
    std::size_t read_ = 0;
};

Channel& channel() {
    static Channel instance;
    return instance;
}

// ---- WebView2's rules ----
// What the real engine does where the program could come to depend on the difference. Each
// rule names where WebView2's documentation states it.

// The thread that created the environment: the UI thread, whose message loop delivers
// everything.
DWORD ui_thread = 0;
// Handlers of the program that are running now, and whether one of them pumped messages or
// started a program.
int handlers_running = 0;
bool nested_loop_seen = false;
std::string program_started;  // how, when one was
HHOOK message_hook = nullptr;

// Longer than this, a handler holds up the page's own work (a real engine waits for its answer).
constexpr std::chrono::milliseconds kHandlerBound{250};

void breach(const char* rule, const std::string& where) {
    channel().record(std::string("{\"breach\":") + quoted(std::string(rule)) +
                     ",\"where\":" + quoted(where) + "}");
}

// "WebView2 must be created on a UI thread that uses a message pump. All callbacks occur on that
// thread, and requests into the WebView2 must be done on that thread" (learn.microsoft.com,
// microsoft-edge/webview2/concepts/threading-model): a call from another thread fails with
// RPC_E_WRONG_THREAD, as a single-threaded COM object's does.
//
// "After running Close, most methods will fail and event handlers stop running" (WebView2.idl,
// ICoreWebView2Controller::Close): they fail with HRESULT_FROM_WIN32(ERROR_INVALID_STATE).
HRESULT admit(const char* method, bool closed) {
    if (::GetCurrentThreadId() != ui_thread) {
        breach("wrong-thread", method);
        return RPC_E_WRONG_THREAD;
    }
    if (closed) {
        channel().record(std::string("{\"refused\":") + quoted(std::string(method)) +
                         ",\"because\":\"closed\"}");
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return S_OK;
}

// "Reentrancy: WebView2 doesn't support running nested message loops inside its event handlers
// or completion handlers" (threading-model, Reentrancy): any message taken from the queue while
// a handler of the program runs is such a loop (a modal dialog or ShellExecute's wait included).
LRESULT CALLBACK watch_messages(int code, WPARAM wparam, LPARAM lparam) {
    if (code >= 0 && handlers_running > 0) {
        nested_loop_seen = true;
    }
    return ::CallNextHookEx(message_hook, code, wparam, lparam);
}

// Starting a program is the other way a handler comes to wait and pump: "Because ShellExecute can
// delegate execution to Shell extensions (data sources, context menu handlers, verb
// implementations) that are activated using Component Object Model (COM)" (ShellExecuteW,
// learn.microsoft.com, win32/api/shellapi), the start may run through a DDE or COM server that
// the call waits for. Wine's ShellExecute starts the program directly and pumps nothing, so the
// call itself is what counts: the program's own imports of the calls that start programs are
// routed through here, and one made on the UI thread while a handler runs is written down.
void note_program_start(const char* how) {
    if (handlers_running > 0 && ::GetCurrentThreadId() == ui_thread && program_started.empty()) {
        program_started = how;
    }
}

decltype(&::ShellExecuteW) real_shell_execute = nullptr;
decltype(&::ShellExecuteExW) real_shell_execute_ex = nullptr;
decltype(&::CreateProcessW) real_create_process = nullptr;

HINSTANCE WINAPI watched_shell_execute(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                       LPCWSTR folder, INT show) {
    note_program_start("ShellExecuteW");
    return real_shell_execute(window, verb, file, parameters, folder, show);
}

BOOL WINAPI watched_shell_execute_ex(SHELLEXECUTEINFOW* info) {
    note_program_start("ShellExecuteExW");
    return real_shell_execute_ex(info);
}

BOOL WINAPI watched_create_process(LPCWSTR application, LPWSTR command_line,
                                   LPSECURITY_ATTRIBUTES process_attributes,
                                   LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit,
                                   DWORD flags, LPVOID environment, LPCWSTR folder,
                                   LPSTARTUPINFOW startup, LPPROCESS_INFORMATION process) {
    note_program_start("CreateProcessW");
    return real_create_process(application, command_line, process_attributes, thread_attributes,
                               inherit, flags, environment, folder, startup, process);
}

// Points the program's own import of `name` from `library` at `watched`, and returns where it
// pointed before (null: the program does not import it).
void* reroute_import(const char* library, const char* name, void* watched) {
    auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return nullptr;
    }
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (::lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), library) != 0 ||
            entry->OriginalFirstThunk == 0) {
            continue;
        }
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) != 0) {
                continue;
            }
            DWORD protection = 0;
            if (!::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                  &protection)) {
                return nullptr;
            }
            void* before = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(watched);
            ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection,
                             &protection);
            return before;
        }
    }
    return nullptr;
}

template <class Function>
void watch_import(const char* library, const char* name, Function watched, Function& real) {
    if (void* before = reroute_import(library, name, reinterpret_cast<void*>(watched))) {
        real = reinterpret_cast<Function>(before);
    }
}

void watch_ui_thread() {
    if (ui_thread == 0) {
        ui_thread = ::GetCurrentThreadId();
        message_hook = ::SetWindowsHookExW(WH_GETMESSAGE, watch_messages, nullptr, ui_thread);
        watch_import("shell32.dll", "ShellExecuteW", &watched_shell_execute, real_shell_execute);
        watch_import("shell32.dll", "ShellExecuteExW", &watched_shell_execute_ex,
                     real_shell_execute_ex);
        watch_import("kernel32.dll", "CreateProcessW", &watched_create_process,
                     real_create_process);
    }
}

// Every handler of the program is run through here: "Completed handlers and event handlers
// are run on the UI thread from its message loop" (threading-model), never inside the call that
// caused them (the callers queue them with later()), and a handler must return promptly without
// pumping messages (threading-model, Reentrancy; "Deferrals" for work that takes time).
template <class Invoke>
void deliver(const std::string& what, Invoke&& invoke) {
    if (::GetCurrentThreadId() != ui_thread) {
        breach("delivered-off-ui-thread", what);  // the engine's own fault, never the program's
    }
    const bool outer_nested = std::exchange(nested_loop_seen, false);
    std::string outer_started = std::exchange(program_started, {});
    ++handlers_running;
    const auto started = std::chrono::steady_clock::now();
    invoke();
    const auto took = std::chrono::steady_clock::now() - started;
    --handlers_running;
    if (nested_loop_seen) {
        breach("nested-message-loop", what);
    }
    nested_loop_seen = outer_nested || nested_loop_seen;
    if (!program_started.empty()) {
        breach("started-a-program", what + " called " + program_started);
    }
    if (!outer_started.empty()) {
        program_started = std::move(outer_started);
    }
    if (took > kHandlerBound) {
        breach("slow-handler",
               what + " took " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                   " ms");
    }
}

// ---- end of WebView2's rules ----

// Completions run later on the UI thread, as the real engine's do, never inside the call that
// started them; the same timer reads the test's commands.
std::deque<std::function<void()>>& pending() {
    static std::deque<std::function<void()>> calls;
    return calls;
}

void later(std::function<void()> call) {
    pending().push_back(std::move(call));
}

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD);

void start_ticking() {
    static bool started = false;
    if (!started) {
        started = true;
        ::SetTimer(nullptr, 0, 20, tick);
    }
}

// The window the program gave its controller.
HWND current_parent = nullptr;

// The arguments of one NavigationStarting or FrameNavigationStarting event.
class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs,
                                           IID_ICoreWebView2NavigationStartingEventArgs> {
  public:
    NavigationArgs(std::wstring uri, bool redirected, UINT64 id)
        : uri_(std::move(uri)), redirected_(redirected), id_(id) {}
    bool cancelled() const { return cancel_; }
    UINT64 get_id() const { return id_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (uri == nullptr) {
            return E_POINTER;
        }
        *uri = co_task_copy(uri_.c_str());
        return *uri == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        return answer(value, FALSE);
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        return answer(value, redirected_ ? TRUE : FALSE);
    }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        return answer(value, cancel_ ? TRUE : FALSE);
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (id == nullptr) {
            return E_POINTER;
        }
        *id = id_;
        return S_OK;
    }

  private:
    static HRESULT answer(BOOL* value, BOOL given) {
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = given;
        return S_OK;
    }

    std::wstring uri_;
    bool redirected_;
    UINT64 id_;
    bool cancel_ = false;
};

// The arguments of one NavigationCompleted or FrameNavigationCompleted event.
class CompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs,
                                          IID_ICoreWebView2NavigationCompletedEventArgs> {
  public:
    CompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
        : success_(success), status_(status), id_(id) {}

    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = success_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (id == nullptr) {
            return E_POINTER;
        }
        *id = id_;
        return S_OK;
    }

  private:
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
};

// Handlers the program registered for one event.
template <class Handler>
class Handlers {
  public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) {
            return E_POINTER;
        }
        token->value = ++next_;
        handlers_.emplace_back(token->value, Com<Handler>::share(handler));
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    // Each handler registered when the event is raised is called, even one that another
    // removes meanwhile.
    template <class Sender, class Args>
    std::size_t raise(const std::string& event, Sender* sender, Args* args) {
        const auto current = handlers_;
        for (const auto& [token, handler] : current) {
            deliver(event, [&] { handler->Invoke(sender, args); });
        }
        return current.size();
    }
    // Close lets go of every handler.
    void clear() { handlers_.clear(); }

  private:
    std::vector<std::pair<INT64, Com<Handler>>> handlers_;
    INT64 next_ = 0;
};

// The program's add_ and remove_ calls for an event: each registration is recorded, and both
// are refused from another thread or after Close.
template <class Handler>
HRESULT add_handler(Handlers<Handler>& handlers, Handler* handler, EventRegistrationToken* token,
                    const char* method, const char* call, bool closed) {
    channel().record(std::string("{\"call\":\"") + call + "\"}");
    if (const HRESULT refused = admit(method, closed); FAILED(refused)) {
        return refused;
    }
    return handlers.add(handler, token);
}

template <class Handler>
HRESULT remove_handler(Handlers<Handler>& handlers, EventRegistrationToken token,
                       const char* method, bool closed) {
    if (const HRESULT refused = admit(method, closed); FAILED(refused)) {
        return refused;
    }
    return handlers.remove(token);
}

class WebView final : public Object<ICoreWebView2, IID_ICoreWebView2> {
  public:
    // Raises the test's command on the page's behalf.
    void command(const std::string& line) {
        const std::size_t tab = line.find('\t');
        const std::string verb = line.substr(0, tab);
        const std::string uri = tab == std::string::npos ? "" : line.substr(tab + 1);
        if (verb == "close-window") {
            const HWND top = ::GetAncestor(current_parent, GA_ROOT);
            const bool posted = top != nullptr && ::PostMessageW(top, WM_CLOSE, 0, 0) != FALSE;
            channel().record(std::string("{\"event\":\"close-window\",\"posted\":") +
                             (posted ? "true" : "false") + "}");
            return;
        }
        if (verb == "complete" || verb == "frame-complete") {
            complete(verb == "frame-complete", uri);
            return;
        }
        auto* args = new NavigationArgs(wide(uri), verb == "redirect", ++navigation_);
        std::size_t reached = 0;
        if (verb == "navigate" || verb == "redirect") {
            reached = navigation_starting_.raise("NavigationStarting " + uri,
                                                 static_cast<ICoreWebView2*>(this), args);
            if (!args->cancelled()) {
                current_navigation_ = args->get_id();
            }
        } else if (verb == "frame") {
            reached = frame_navigation_starting_.raise("FrameNavigationStarting " + uri,
                                                       static_cast<ICoreWebView2*>(this), args);
        } else {
            channel().record("{\"event\":\"unknown-command\",\"line\":" + quoted(line) + "}");
            args->Release();
            return;
        }
        const std::string event =
            verb == "frame" ? "frame-navigation-starting" : "navigation-starting";
        channel().record("{\"event\":" + quoted(event) + ",\"uri\":" + quoted(uri) +
                         ",\"redirected\":" + (verb == "redirect" ? "true" : "false") +
                         ",\"handlers\":" + std::to_string(reached) +
                         ",\"cancelled\":" + (args->cancelled() ? "true" : "false") + "}");
        args->Release();
    }

    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (const HRESULT refused = admit("Navigate", closed_); FAILED(refused)) {
            return refused;
        }
        channel().record("{\"call\":\"navigate\",\"uri\":" + quoted(uri) + "}");
        current_navigation_ = ++navigation_;
        return S_OK;
    }
    // The runtime loads the text as a document of its own at about:blank: its navigation starts
    // (and passes the program's handlers) and completes later, on the event loop.
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        if (const HRESULT refused = admit("NavigateToString", closed_); FAILED(refused)) {
            return refused;
        }
        if (html == nullptr) {
            return E_INVALIDARG;
        }
        channel().record("{\"call\":\"navigate-to-string\",\"html\":" + quoted(html) + "}");
        AddRef();
        later([this] {
            auto* args = new NavigationArgs(L"about:blank", false, ++navigation_);
            const std::size_t reached = navigation_starting_.raise(
                "NavigationStarting about:blank", static_cast<ICoreWebView2*>(this), args);
            const bool cancelled = args->cancelled();
            channel().record(
                "{\"event\":\"string-navigation-starting\",\"uri\":\"about:blank\","
                "\"handlers\":" +
                std::to_string(reached) + ",\"cancelled\":" + (cancelled ? "true" : "false") + "}");
            const UINT64 id = args->get_id();
            args->Release();
            if (!cancelled) {
                current_navigation_ = id;
                auto* done = new CompletedArgs(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, id);
                navigation_completed_.raise("NavigationCompleted about:blank",
                                            static_cast<ICoreWebView2*>(this), done);
                done->Release();
            }
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override {
        return add_handler(navigation_completed_, handler, token, "add_NavigationCompleted",
                           "add-navigation-completed", closed_);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return remove_handler(navigation_completed_, token, "remove_NavigationCompleted", closed_);
    }
    HRESULT STDMETHODCALLTYPE
    add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                 EventRegistrationToken* token) override {
        return add_handler(frame_navigation_completed_, handler, token,
                           "add_FrameNavigationCompleted", "add-frame-navigation-completed",
                           closed_);
    }
    HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationCompleted(EventRegistrationToken token) override {
        return remove_handler(frame_navigation_completed_, token, "remove_FrameNavigationCompleted",
                              closed_);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        if (const HRESULT refused = admit("AddScriptToExecuteOnDocumentCreated", closed_);
            FAILED(refused)) {
            return refused;
        }
        const std::string id = std::to_string(++scripts_);
        channel().record("{\"call\":\"add-script\",\"id\":" + id + ",\"script\":" + quoted(script) +
                         "}");
        if (done != nullptr) {
            done->AddRef();
            later([done, id] {
                deliver("AddScriptToExecuteOnDocumentCreated completed",
                        [&] { done->Invoke(S_OK, wide(id).c_str()); });
                done->Release();
            });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
        if (const HRESULT refused = admit("ExecuteScript", closed_); FAILED(refused)) {
            return refused;
        }
        channel().record("{\"call\":\"execute-script\",\"script\":" + quoted(script) + "}");
        if (done != nullptr) {
            done->AddRef();
            later([done] {
                deliver("ExecuteScript completed", [&] { done->Invoke(S_OK, L"null"); });
                done->Release();
            });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override {
        return add_handler(navigation_starting_, handler, token, "add_NavigationStarting",
                           "add-navigation-starting", closed_);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return remove_handler(navigation_starting_, token, "remove_NavigationStarting", closed_);
    }
    HRESULT STDMETHODCALLTYPE
    add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                EventRegistrationToken* token) override {
        return add_handler(frame_navigation_starting_, handler, token,
                           "add_FrameNavigationStarting", "add-frame-navigation-starting", closed_);
    }
    HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationStarting(EventRegistrationToken token) override {
        return remove_handler(frame_navigation_starting_, token, "remove_FrameNavigationStarting",
                              closed_);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return add_handler(process_failed_, handler, token, "add_ProcessFailed",
                           "add-process-failed", closed_);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        return remove_handler(process_failed_, token, "remove_ProcessFailed", closed_);
    }
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return add_handler(new_window_requested_, handler, token, "add_NewWindowRequested",
                           "add-new-window-requested", closed_);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return remove_handler(new_window_requested_, token, "remove_NewWindowRequested", closed_);
    }

    // Not used by the program.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                                                 EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                                EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                                                 EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                      EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                      EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                   ICoreWebView2CapturePreviewCompletedHandler*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler*,
                                                     EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
        LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
        LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
        ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                                         EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
        ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override {
        return E_NOTIMPL;
    }

    // The controller's Close: the web view lets go of its handlers and refuses what follows.
    void close() {
        closed_ = true;
        navigation_starting_.clear();
        frame_navigation_starting_.clear();
        navigation_completed_.clear();
        frame_navigation_completed_.clear();
        process_failed_.clear();
        new_window_requested_.clear();
    }

  private:
    // "complete\tSTATUS" or "frame-complete\tSTATUS", as the page's load would end.
    void complete(bool frame, const std::string& outcome) {
        const bool success = outcome == "ok";
        const auto status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(
            success ? 0 : std::strtol(outcome.c_str(), nullptr, 10));
        const UINT64 id = frame ? ++navigation_ : current_navigation_;
        auto* args = new CompletedArgs(success, status, id);
        auto& handlers = frame ? frame_navigation_completed_ : navigation_completed_;
        const std::size_t reached =
            handlers.raise(frame ? "FrameNavigationCompleted" : "NavigationCompleted",
                           static_cast<ICoreWebView2*>(this), args);
        args->Release();
        channel().record(std::string("{\"event\":\"") +
                         (frame ? "frame-navigation-completed" : "navigation-completed") +
                         "\",\"success\":" + (success ? "true" : "false") +
                         ",\"status\":" + std::to_string(static_cast<int>(status)) +
                         ",\"navigation\":" + std::to_string(id) +
                         ",\"handlers\":" + std::to_string(reached) + "}");
    }

    bool closed_ = false;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> frame_navigation_completed_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    unsigned scripts_ = 0;
    UINT64 navigation_ = 0;
    UINT64 current_navigation_ = 0;  // the top-level navigation a "complete" ends
};

// The one web view of the test; commands go to it.
WebView* current_view = nullptr;

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    // Calls queued while these run wait for the next tick.
    auto calls = std::move(pending());
    pending().clear();
    for (auto& call : calls) {
        call();
    }
    if (current_view != nullptr) {
        for (const auto& line : channel().new_commands()) {
            current_view->command(line);
        }
    }
}

class Controller final : public Object<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
  public:
    explicit Controller(HWND parent) : parent_(parent) {
        view_ = new WebView();
        current_view = view_;
        current_parent = parent;
    }
    ~Controller() override {
        if (current_view == view_) {
            current_view = nullptr;
        }
        view_->Release();
    }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        if (const HRESULT refused = admit("get_IsVisible", closed_); FAILED(refused)) {
            return refused;
        }
        if (visible == nullptr) {
            return E_POINTER;
        }
        *visible = visible_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        if (const HRESULT refused = admit("put_IsVisible", closed_); FAILED(refused)) {
            return refused;
        }
        visible_ = visible != FALSE;
        channel().record(std::string("{\"call\":\"visible\",\"visible\":") +
                         (visible_ ? "true" : "false") + "}");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (const HRESULT refused = admit("get_Bounds", closed_); FAILED(refused)) {
            return refused;
        }
        if (bounds == nullptr) {
            return E_POINTER;
        }
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        if (const HRESULT refused = admit("put_Bounds", closed_); FAILED(refused)) {
            return refused;
        }
        bounds_ = bounds;
        channel().record("{\"call\":\"bounds\",\"left\":" + std::to_string(bounds.left) +
                         ",\"top\":" + std::to_string(bounds.top) +
                         ",\"right\":" + std::to_string(bounds.right) +
                         ",\"bottom\":" + std::to_string(bounds.bottom) + "}");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        if (const HRESULT refused = admit("MoveFocus", closed_); FAILED(refused)) {
            return refused;
        }
        channel().record("{\"call\":\"move-focus\",\"reason\":" +
                         std::to_string(static_cast<int>(reason)) + "}");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        if (const HRESULT refused = admit("get_ParentWindow", closed_); FAILED(refused)) {
            return refused;
        }
        if (parent == nullptr) {
            return E_POINTER;
        }
        *parent = parent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Closing again is harmless; only the thread is checked.
        if (const HRESULT refused = admit("Close", false); FAILED(refused)) {
            return refused;
        }
        channel().record("{\"call\":\"close\"}");
        closed_ = true;
        view_->close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        if (const HRESULT refused = admit("get_CoreWebView2", closed_); FAILED(refused)) {
            return refused;
        }
        if (view == nullptr) {
            return E_POINTER;
        }
        view_->AddRef();
        *view = view_;
        return S_OK;
    }

    // Not used by the program.
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                    EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                           EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                            EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        if (const HRESULT refused = admit("NotifyParentWindowPositionChanged", closed_);
            FAILED(refused)) {
            return refused;
        }
        channel().record("{\"call\":\"parent-moved\"}");
        return S_OK;
    }

  private:
    bool closed_ = false;
    HWND parent_;
    WebView* view_;
    RECT bounds_{};
    bool visible_ = true;
};

class Environment final : public Object<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
  public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        if (const HRESULT refused = admit("CreateCoreWebView2Controller", false); FAILED(refused)) {
            return refused;
        }
        if (done == nullptr) {
            return E_POINTER;
        }
        channel().record("{\"call\":\"create-controller\",\"parentIsWindow\":" +
                         std::string(::IsWindow(parent) ? "true" : "false") + "}");
        done->AddRef();
        later([parent, done] {
            auto* controller = new Controller(parent);
            deliver("CreateCoreWebView2Controller completed",
                    [&] { done->Invoke(S_OK, controller); });
            controller->Release();
            done->Release();
        });
        return S_OK;
    }

    // Not used by the program.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
};

// What the program's options object answers, as a JSON member; null when it gave nothing.
std::string option(const char* name,
                   HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*),
                   ICoreWebView2EnvironmentOptions* options) {
    LPWSTR value = nullptr;
    std::string text = "null";
    if (options != nullptr && SUCCEEDED((options->*get)(&value))) {
        text = quoted(value);
    }
    ::CoTaskMemFree(value);
    return std::string(",\"") + name + "\":" + text;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // The thread that creates the environment is the UI thread of everything that follows.
    watch_ui_thread();
    channel().skip_existing_commands();
    std::string arguments = "[";
    int count = 0;
    if (LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count); argv != nullptr) {
        for (int i = 1; i < count; ++i) {
            arguments += (i > 1 ? "," : "") + quoted(argv[i]);
        }
        ::LocalFree(argv);
    }
    arguments += "]";
    wchar_t program[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    wchar_t start[64] = {};
    ::GetEnvironmentVariableW(L"BRENVELT_TEST_ENGINE_START", start, 64);
    const bool refuse = std::wcscmp(start, L"missing-runtime") == 0;
    BOOL single_sign_on = FALSE;
    const bool sso_read =
        options != nullptr &&
        SUCCEEDED(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on));
    channel().record(
        "{\"call\":\"create-environment\",\"browserFolder\":" + quoted(browser_folder) +
        ",\"userDataFolder\":" + quoted(user_data_folder) +
        option("arguments", &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments,
               options) +
        option("language", &ICoreWebView2EnvironmentOptions::get_Language, options) +
        option("targetVersion",
               &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion, options) +
        ",\"singleSignOn\":" + (sso_read ? (single_sign_on ? "true" : "false") : "null") +
        ",\"refused\":" + (refuse ? "true" : "false") + ",\"processArguments\":" + arguments +
        ",\"program\":" + quoted(program) + "}");
    if (refuse) {
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    if (done == nullptr) {
        return E_POINTER;
    }
    start_ticking();
    done->AddRef();
    later([done] {
        auto* environment = new Environment();
        deliver("CreateCoreWebView2EnvironmentWithOptions completed",
                [&] { done->Invoke(S_OK, environment); });
        environment->Release();
        done->Release();
    });
    return S_OK;
}
