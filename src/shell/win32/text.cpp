/*
 * Converts between UTF-8 and UTF-16 through the os helpers, and turns Windows error codes into
 * text.
 */
#include "shell/win32/text.hpp"

#include <cstdio>

#include "os/os.hpp"

namespace brenvelt::shell {

std::wstring wide(std::string_view text) {
    const std::u16string u16 = os::utf8_to_utf16(text);
    // Copies each char16_t into a wchar_t, which on Windows is also 16 bits, so no value changes.
    return std::wstring(u16.begin(), u16.end());
}

std::string narrow(std::wstring_view text) {
    return os::utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string system_message(DWORD code) {
    return os::system_error_message(static_cast<int>(code));
}

std::string hresult_text(HRESULT result) {
    char code[16];
    // The code is printed as eight hex digits, so a failure code such as E_FAIL shows as
    // 0x80004005; a code without a system message becomes "error 0x80004005".
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    const std::string message = system_message(static_cast<DWORD>(result));
    return message.empty() ? std::string("error ") + code : message + " (" + code + ")";
}

}  // namespace brenvelt::shell
