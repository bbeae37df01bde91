#pragma once
// The route of one request: through the proxy the system's settings name for its address, or
// direct. Where the system says nothing, libcurl's own reading of the environment stands.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvelt::net {

// What libcurl is told for one request: nothing (its defaults: https_proxy, no_proxy), a proxy
// address, or the empty text for a direct connection.
std::optional<std::string> proxy_setting(const std::optional<std::vector<std::string>>& proxies);

// proxy_setting for the system's answer for `url`.
std::optional<std::string> system_proxy_setting(std::string_view url);

}  // namespace brenvelt::net
