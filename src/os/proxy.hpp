#pragma once
// The proxy the system's settings name for a web address, so that the updater goes out the way
// the web view does: on Windows the current user's settings as WinHTTP reads them (a fixed
// proxy with its exceptions, an automatic configuration script, automatic detection); on Linux
// what libproxy reads (the environment's https_proxy/no_proxy, the desktop's settings), the
// same library the web view's network stack asks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvelt::os {

inline constexpr std::string_view kDirect = "direct://";

// The proxies to try for `url`, in order, each as "<scheme>://<host>:<port>" (http, https,
// socks4, socks5), or kDirect for a direct connection. Nothing when the system keeps no setting
// that says either way. Blocks while a configuration script is fetched or run.
std::optional<std::vector<std::string>> system_proxies_for(std::string_view url);

// Windows keeps a fixed proxy as a server list and a list of exceptions. The server list is
// "host:port" for every scheme, or "<scheme>=host:port" entries ("http=a:80;https=b:8080;
// socks=c:1080"), separated by semicolons or white space; an automatic configuration script's
// answer uses the same form. These apply it to one request.
std::vector<std::string> proxies_from_server_list(std::string_view servers,
                                                  std::string_view scheme);

// True when `host` matches an entry of the exceptions: "*" and "?" as wildcards, letter case
// ignored, "<local>" for names without a dot; entries separated by semicolons or white space.
bool bypasses_proxy(std::string_view exceptions, std::string_view host);

}  // namespace brenvelt::os
