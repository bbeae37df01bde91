// Makes sure that WebView2's Evergreen runtime is on this PC before the setup program installs
// the client, which cannot run without it:
//
//   brenvelt-webview2-runtime install URL SIGNER
//
// When the runtime is missing, it downloads Microsoft's bootstrapper from URL (https only,
// the certificate checked as the client checks it), checks its Authenticode signature (a
// trusted chain, and the signing certificate's common name is SIGNER), runs it with
// "/silent /install", waits for it and looks again.
//
// Exit codes are those of `Result`; a failure also prints one line on the standard output,
// which the setup program shows in its details.
#include <windows.h>
// The trust headers need windows.h first.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "os/os.hpp"

namespace {

enum class Result : int {
    Installed = 0,
    Usage = 1,
    DownloadFailed = 3,
    SignatureRefused = 4,
    BootstrapperFailed = 5,
    StillMissing = 6,
};

// Where Microsoft's updater records the installed runtime's version ("pv"), per machine (the
// 32-bit view on 64-bit Windows) and per user.
constexpr wchar_t kRuntimeClientKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kBootstrapperName[] = L"MicrosoftEdgeWebview2Setup.exe";
// The bootstrapper is about 2 MB; anything far larger is not it.
constexpr std::uint64_t kMaxBootstrapperBytes = 64u << 20;
// The bootstrapper downloads and installs the whole runtime; a slow line may take a while, but
// a silent setup must not hang for ever.
constexpr DWORD kBootstrapperTimeoutMs = 30 * 60 * 1000;

std::string utf8(std::wstring_view text) {
    return brenvelt::os::utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

void report(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string hex(unsigned long code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", code);
    return text;
}

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
    }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// A version the updater leaves behind after removing the runtime is "0.0.0.0"; an empty one
// means as little.
std::optional<std::wstring> recorded_version(HKEY root, REGSAM view) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, kRuntimeClientKey, 0, KEY_QUERY_VALUE | view, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(256, L'\0');
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    const LSTATUS read = ::RegQueryValueExW(key, L"pv", nullptr, &type,
                                            reinterpret_cast<BYTE*>(value.data()), &size);
    ::RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') {
        value.pop_back();
    }
    return value;
}

bool is_installed_version(const std::optional<std::wstring>& version) {
    return version && !version->empty() && *version != L"0.0.0.0";
}

bool runtime_installed() {
    return is_installed_version(recorded_version(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY)) ||
           is_installed_version(recorded_version(HKEY_CURRENT_USER, 0));
}

std::expected<void, std::string> download(const std::string& url, const std::wstring& path) {
    const Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return std::unexpected("cannot create " + utf8(path) + " (" + hex(::GetLastError()) + ")");
    }
    std::optional<std::string> failure;
    std::uint64_t received = 0;
    const auto on_head = [&](const brenvelt::net::ResponseHead& head) {
        if (head.status != 200) {
            failure = "the server answered " + std::to_string(head.status) + " for url (" +
                      head.url + ")";
            return brenvelt::net::Next::Stop;
        }
        return brenvelt::net::Next::Continue;
    };
    const auto on_piece = [&](std::span<const std::uint8_t> piece) {
        received += piece.size();
        if (received > kMaxBootstrapperBytes) {
            failure = "the download is larger than any bootstrapper";
            return brenvelt::net::Next::Stop;
        }
        DWORD written = 0;
        if (!::WriteFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &written,
                         nullptr) ||
            written != piece.size()) {
            failure = "cannot write " + utf8(path) + " (" + hex(::GetLastError()) + ")";
            return brenvelt::net::Next::Stop;
        }
        return brenvelt::net::Next::Continue;
    };
    const brenvelt::net::Request request{
        .url = url, .headers = {}, .user_agent = "brenvelt-kassa-setup"};
    const auto outcome = brenvelt::net::get(request, on_head, on_piece);
    if (!outcome) {
        return std::unexpected(outcome.error().text());
    }
    if (failure) {
        return std::unexpected(*failure);
    }
    if (received == 0) {
        return std::unexpected("the download is empty");
    }
    return {};
}

std::optional<std::wstring> common_name(PCCERT_CONTEXT certificate) {
    char oid[] = szOID_COMMON_NAME;
    const DWORD length = ::CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    if (length <= 1) {
        return std::nullopt;
    }
    std::wstring name(length, L'\0');
    ::CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), length);
    name.resize(length - 1);
    return name;
}

// One judgement of the file's Authenticode signature by WinVerifyTrust, with the given
// revocation checks; on success, also the signing certificate's common name, which must be
// `signer`.
std::expected<void, std::string> judge_signature(HANDLE file, const std::wstring& path,
                                                 const std::wstring& signer, DWORD revocation,
                                                 LONG& trust) {
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = path.c_str();
    file_info.hFile = file;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = revocation;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    trust = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    std::expected<void, std::string> result;
    if (trust != ERROR_SUCCESS) {
        result = std::unexpected("the bootstrapper's signature is not trusted (" +
                                 hex(static_cast<unsigned long>(trust)) + ")");
    } else {
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer_data =
            provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        const auto name = signer_data && signer_data->csCertChain > 0
                              ? common_name(signer_data->pasCertChain[0].pCert)
                              : std::nullopt;
        if (!name) {
            result = std::unexpected("the bootstrapper's signer cannot be read");
        } else if (*name != signer) {
            result = std::unexpected("the bootstrapper is signed by \"" + utf8(*name) +
                                     "\", not by \"" + utf8(signer) + "\"");
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

// The file's Authenticode signature must be intact, chain to a root the system trusts, and be
// made with a certificate whose common name is `signer`. Revocation is checked as browsers do,
// best effort: a certificate known to be revoked is refused, but a till behind a firewall that
// cannot reach the revocation servers is not stopped by that alone. `file` stays open, shared
// for reading only, from this check until the bootstrapper has run, so that what runs is what
// was checked.
std::expected<void, std::string> verify_signature(HANDLE file, const std::wstring& path,
                                                  const std::wstring& signer) {
    LONG trust = ERROR_SUCCESS;
    auto result = judge_signature(file, path, signer, WTD_REVOKE_WHOLECHAIN, trust);
    if (trust == CERT_E_REVOCATION_FAILURE) {
        result = judge_signature(file, path, signer, WTD_REVOKE_NONE, trust);
    }
    return result;
}

std::expected<void, std::string> run_bootstrapper(const std::wstring& path,
                                                  const std::wstring& folder) {
    std::wstring command = L"\"" + path + L"\" /silent /install";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &startup, &process)) {
        return std::unexpected("the bootstrapper cannot be started (" + hex(::GetLastError()) +
                               ")");
    }
    const Handle process_handle(process.hProcess);
    const Handle thread_handle(process.hThread);
    if (::WaitForSingleObject(process.hProcess, kBootstrapperTimeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        return std::unexpected("the bootstrapper did not finish in time");
    }
    DWORD exit_code = 0;
    ::GetExitCodeProcess(process.hProcess, &exit_code);
    if (exit_code != 0) {
        return std::unexpected("the bootstrapper failed (exit code " + hex(exit_code) + ")");
    }
    return {};
}

// The folder of this program: the setup program's private temporary folder.
std::wstring own_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\'));
}

Result install(const std::wstring& url, const std::wstring& signer) {
    if (runtime_installed()) {
        return Result::Installed;
    }
    const std::wstring folder = own_folder();
    const std::wstring path = folder + L"\\" + kBootstrapperName;
    if (const auto downloaded = download(utf8(url), path); !downloaded) {
        ::DeleteFileW(path.c_str());
        report(downloaded.error());
        return Result::DownloadFailed;
    }
    Result result = Result::Installed;
    {
        const Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            report("cannot open " + utf8(path) + " (" + hex(::GetLastError()) + ")");
            result = Result::SignatureRefused;
        } else if (const auto verified = verify_signature(file.get(), path, signer); !verified) {
            report(verified.error());
            result = Result::SignatureRefused;
        } else if (const auto ran = run_bootstrapper(path, folder); !ran) {
            report(ran.error());
            result = Result::BootstrapperFailed;
        }
    }
    ::DeleteFileW(path.c_str());
    if (result != Result::Installed) {
        return result;
    }
    if (!runtime_installed()) {
        report("the bootstrapper finished, but the runtime is still not installed");
        return Result::StillMissing;
    }
    return Result::Installed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring_view command = argc > 1 ? argv[1] : L"";
    if (argc == 4 && command == L"install" && std::wstring_view(argv[2]).starts_with(L"https://")) {
        return static_cast<int>(install(argv[2], argv[3]));
    }
    report("usage: brenvelt-webview2-runtime install https://URL SIGNER");
    return static_cast<int>(Result::Usage);
}
