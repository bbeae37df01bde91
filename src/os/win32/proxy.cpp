/*
 * Finds the proxies for an address from the current user's Windows settings through WinHTTP.
 * system_proxies_for reads the settings and takes the scheme and host from the address with
 * target_of. It tries any automatic configuration through automatic_proxies, and only then the
 * fixed server list. Server and exception strings go to the shared list parsers. Strings WinHTTP
 * allocates are held in OwnedText, so GlobalFree releases them on every return.
 */
#include <windows.h>
// winhttp.h needs windows.h first.
#include <winhttp.h>

#include <memory>

#include "os/os.hpp"
#include "os/proxy.hpp"

namespace brenvelt::os {
namespace {

struct GlobalText {
    void operator()(wchar_t* text) const { ::GlobalFree(text); }
};
using OwnedText = std::unique_ptr<wchar_t, GlobalText>;

struct InternetRelease {
    void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};

std::string narrow(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    const std::wstring_view view(text);
    return utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
}

std::wstring wide(std::string_view text) {
    const std::u16string converted = utf8_to_utf16(text);
    return {converted.begin(), converted.end()};
}

struct Target {
    std::string scheme;
    std::string host;
};

std::optional<Target> target_of(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 makes WinHttpCrackUrl point into the url instead of copying, filling in each
    // part's length. The parts are not terminated, hence the explicit lengths below.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.lpszHostName == nullptr) {
        return std::nullopt;
    }
    Target target;
    target.scheme = narrow(std::wstring(parts.lpszScheme, parts.dwSchemeLength).c_str());
    // The scheme is lower-cased because proxies_from_server_list compares it with lower-cased
    // keys.
    for (auto& c : target.scheme) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    target.host = narrow(std::wstring(parts.lpszHostName, parts.dwHostNameLength).c_str());
    return target;
}

// The answer of an automatic configuration (a script named in the settings, or one that
// detection finds); nothing when there is none, so the fixed setting applies.
std::optional<std::vector<std::string>> automatic_proxies(
    const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& settings, const std::wstring& url,
    const Target& target) {
    const std::unique_ptr<void, InternetRelease> session(
        ::WinHttpOpen(L"Brenvelt", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0));
    // Without a session no script can be fetched or run, so automatic configuration counts as
    // absent.
    if (!session) {
        return std::nullopt;
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.lpszAutoConfigUrl != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
    }
    if (settings.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // A script behind a proxy that asks who we are gets the user's own logon, as in a browser.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO found{};
    if (!::WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &found)) {
        return std::nullopt;
    }
    const OwnedText servers(found.lpszProxy);
    const OwnedText exceptions(found.lpszProxyBypass);
    // Anything but a named proxy means a direct connection. So does a host that the answer's own
    // exceptions cover.
    if (found.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !servers ||
        (exceptions && bypasses_proxy(narrow(exceptions.get()), target.host))) {
        return std::vector<std::string>{std::string(kDirect)};
    }
    return proxies_from_server_list(narrow(servers.get()), target.scheme);
}

}  // namespace

std::optional<std::vector<std::string>> system_proxies_for(std::string_view url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
        return std::nullopt;
    }
    // Taking ownership at once frees all three strings on every return below.
    const OwnedText auto_config(settings.lpszAutoConfigUrl);
    const OwnedText servers(settings.lpszProxy);
    const OwnedText exceptions(settings.lpszProxyBypass);

    const std::wstring wide_url = wide(url);
    // An address WinHTTP cannot parse, or one without a host, gets no answer.
    const auto target = target_of(wide_url);
    if (!target) {
        return std::nullopt;
    }
    // Automatic configuration comes first. When it fails or finds nothing, the fixed setting below
    // still applies.
    if (settings.fAutoDetect || auto_config) {
        if (auto found = automatic_proxies(settings, wide_url, *target)) {
            return found;
        }
    }
    // No fixed server means the settings say nothing either way, so the caller decides.
    if (!servers || *servers == L'\0') {
        return std::nullopt;
    }
    if (exceptions && bypasses_proxy(narrow(exceptions.get()), target->host)) {
        return std::vector<std::string>{std::string(kDirect)};
    }
    return proxies_from_server_list(narrow(servers.get()), target->scheme);
}

}  // namespace brenvelt::os
