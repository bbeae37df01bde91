#pragma once
// Text between the shell's UTF-8 and Windows' UTF-16, and the texts of Windows' error codes.
#include <windows.h>

#include <string>
#include <string_view>

namespace brenvelt::shell {

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);
std::string system_message(DWORD code);
// The system's message for `result` with its code, e.g. "Access is denied. (0x80070005)".
std::string hresult_text(HRESULT result);

}  // namespace brenvelt::shell
