// A stand-in for WebView2's Evergreen bootstrapper: it appends its arguments as one JSON array
// line to the file named by BRENVELT_TEST_BOOTSTRAPPER_LOG, then does what
// BRENVELT_TEST_BOOTSTRAPPER_MODE says:
//   "register" (or unset)  records a runtime version for this user, as the real one does, exit 0
//   "fail"                 records nothing, exit 1
//   "nothing"              records nothing, exit 0
#include <windows.h>

#include <string>

namespace {

// The tests change a byte of this text to tamper with a signed copy.
volatile const char kMarker[] = "brenvelt stand-in bootstrapper";

std::string json_string(const wchar_t* text) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(length) - 1);
    std::string out = "\"";
    for (const char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::wstring environment(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string line = "[";
    for (int i = 1; i < argc; ++i) {
        line += (i > 1 ? "," : "") + json_string(argv[i]);
    }
    line += "]\n";
    const std::wstring log = environment(L"BRENVELT_TEST_BOOTSTRAPPER_LOG");
    HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 2;
    }
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);

    const std::wstring mode = environment(L"BRENVELT_TEST_BOOTSTRAPPER_MODE");
    if (mode == L"fail") {
        return 1;
    }
    if (mode == L"nothing") {
        return kMarker[0] == 'b' ? 0 : 3;
    }
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER,
                          L"Software\\Microsoft\\EdgeUpdate\\Clients\\"
                          L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                          0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return 2;
    }
    const wchar_t version[] = L"131.0.2903.99";
    const LSTATUS set = ::RegSetValueExW(key, L"pv", 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(version), sizeof version);
    ::RegCloseKey(key);
    return set == ERROR_SUCCESS ? 0 : 2;
}
