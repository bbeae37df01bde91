// A recording stand-in for the release's setup.exe: it writes its arguments as one JSON line,
// {"args":[...],"commandLine":"..."} in UTF-8, to the file named by BRENVELT_TEST_INSTALLER_LOG,
// and installs nothing.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    // The length counts the terminating zero, which the resize below drops. An empty argument
    // gives length 1 and so an empty string.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(length) - 1);
    return result;
}

// Bytes of 0x80 and above pass through unchanged, so UTF-8 text stays intact. Only quotes,
// backslashes and control bytes are escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t path[MAX_PATH] = {};
    // Exit code 2 means the variable was not set, which keeps it apart from a failed write (1).
    if (::GetEnvironmentVariableW(L"BRENVELT_TEST_INSTALLER_LOG", path, MAX_PATH) == 0) {
        return 2;
    }
    std::string line = "{\"args\":[";
    for (int i = 1; i < argc; ++i) {
        line += (i > 1 ? "," : "") + quoted(utf8(argv[i]));
    }
    // The raw command line goes next to the parsed args, so a test can check how the caller quoted
    // them.
    line += "],\"commandLine\":" + quoted(utf8(::GetCommandLineW())) + "}\n";
    // Appending with shared access lets several runs add lines to the same log; OPEN_ALWAYS
    // creates the file on the first run.
    HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    const BOOL done =
        ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
    return done ? 0 : 1;
}
