// The program the test's wine prefix opens web, mail and phone addresses with: it writes the
// address it was given, one a line in UTF-8, to the file named by BRENVELT_TEST_OPENED_LOG.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t path[MAX_PATH] = {};
    if (argc < 2 || ::GetEnvironmentVariableW(L"BRENVELT_TEST_OPENED_LOG", path, MAX_PATH) == 0) {
        return 2;
    }
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
    std::string line(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, line.data(), length, nullptr, nullptr);
    line.back() = '\n';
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
