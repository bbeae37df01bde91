#include "net/proxy.hpp"

#include "formats/text.hpp"
#include "os/proxy.hpp"

namespace brenvelt::net {

std::optional<std::string> proxy_setting(const std::optional<std::vector<std::string>>& proxies) {
    if (!proxies) {
        return std::nullopt;
    }
    // libcurl tries one proxy per request, so the first one it can speak decides; a further one
    // only helps a client that fails over, and the user retries the run anyway.
    for (const auto& proxy : *proxies) {
        if (formats::equals_ignoring_ascii_case(proxy, os::kDirect)) {
            return std::string();
        }
        for (const std::string_view scheme :
             {"http://", "https://", "socks4://", "socks4a://", "socks5://", "socks5h://"}) {
            if (formats::starts_with_ignoring_ascii_case(proxy, scheme)) {
                return proxy;
            }
        }
        if (formats::starts_with_ignoring_ascii_case(proxy, "socks://")) {
            return "socks5://" + proxy.substr(8);
        }
    }
    return std::nullopt;
}

std::optional<std::string> system_proxy_setting(std::string_view url) {
    return proxy_setting(os::system_proxies_for(url));
}

}  // namespace brenvelt::net
