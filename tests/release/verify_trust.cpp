// Asks Windows whether it trusts a file's Authenticode signature, as it does before running a
// downloaded program: WinVerifyTrust with the generic verification action, no user interface,
// no revocation check (the test's certificate authority publishes no revocation list).
//
//   verify_trust.exe FILE     prints the result (0x00000000 when trusted); status 0 when
//                             trusted, 1 when not, 2 on wrong use
#include <windows.h>
// After windows.h, which these need.
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: verify_trust.exe FILE\n", stderr);
        return 2;
    }
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = argv[1];

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const auto no_window = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG status = WinVerifyTrust(no_window, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(no_window, &action, &data);

    std::printf("0x%08lX\n", static_cast<unsigned long>(status));
    return status == ERROR_SUCCESS ? 0 : 1;
}
