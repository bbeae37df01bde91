// Reads a top-level window of another program under the same wine (or Windows) session, as a
// person would see it: waits for a window with the given title, prints its title and, for each
// child window, its class, style and text, and optionally presses one of its buttons.
//
//   window_reader TITLE TIMEOUT_MS [BUTTON_TEXT]
//
// Lines go to standard output in UTF-8: "title\t<text>", then "child\t<class>\t<style in
// hex>\t<has icon: 0 or 1>\t<left,top,right,bottom on the screen>\t<text>" per child, then
// "pressed\t<text>" when a button was pressed. Exit status 0 when the window was found (and the
// button, if one was named).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          length, nullptr, nullptr);
    return result;
}

std::wstring window_text(HWND hwnd) {
    // Another process's controls answer WM_GETTEXT; GetWindowText would not ask them. A window
    // whose thread does not answer has no text.
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!::SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                               SMTO_ABORTIFHUNG, 2000, &copied)) {
        return {};
    }
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

std::wstring class_of(HWND hwnd) {
    wchar_t name[256] = {};
    ::GetClassNameW(hwnd, name, 256);
    return name;
}

// One line, with line breaks written as "\n" so that a control's text stays on its line.
std::string escaped(const std::wstring& text) {
    std::string out;
    for (char c : utf8(text)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

struct Search {
    std::wstring title;
    HWND found = nullptr;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_reader TITLE TIMEOUT_MS [BUTTON_TEXT]\n");
        return 2;
    }
    Search search{argv[1]};
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::wcstol(argv[2], nullptr, 10));
    while (search.found == nullptr) {
        ::EnumWindows(
            [](HWND hwnd, LPARAM data) -> BOOL {
                auto* search = reinterpret_cast<Search*>(data);
                if (::IsWindowVisible(hwnd) && window_text(hwnd) == search->title) {
                    search->found = hwnd;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "no window titled %s\n", escaped(search.title).c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    // Let the window finish laying out its controls.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("title\t%s\n", escaped(window_text(search.found)).c_str());

    std::vector<HWND> children;
    ::EnumChildWindows(
        search.found,
        [](HWND hwnd, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(data)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    HWND button = nullptr;
    for (HWND child : children) {
        const auto style = static_cast<unsigned long>(::GetWindowLongPtrW(child, GWL_STYLE));
        const bool has_icon = ::SendMessageW(child, STM_GETICON, 0, 0) != 0;
        const std::wstring text = window_text(child);
        RECT area{};
        ::GetWindowRect(child, &area);
        std::printf("child\t%s\t%08lx\t%d\t%ld,%ld,%ld,%ld\t%s\n", escaped(class_of(child)).c_str(),
                    style, has_icon ? 1 : 0, area.left, area.top, area.right, area.bottom,
                    escaped(text).c_str());
        if (argc > 3 && text == argv[3] && ::_wcsicmp(class_of(child).c_str(), L"Button") == 0) {
            button = child;
        }
    }
    std::fflush(stdout);
    if (argc > 3) {
        if (button == nullptr) {
            std::fprintf(stderr, "no button %s\n", escaped(argv[3]).c_str());
            return 1;
        }
        ::PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                       reinterpret_cast<LPARAM>(button));
        std::printf("pressed\t%s\n", escaped(argv[3]).c_str());
    }
    return 0;
}
