/*
 * Asks libproxy which proxies to use for one address and copies its null-terminated answer into
 * strings. The factory and the answer each have their own deleter, so both are freed on every
 * return.
 */
#include <proxy.h>

#include <memory>

#include "os/proxy.hpp"

namespace brenvelt::os {
namespace {

struct FactoryRelease {
    void operator()(pxProxyFactory* factory) const { px_proxy_factory_free(factory); }
};
struct ListRelease {
    void operator()(char** proxies) const { px_proxy_factory_free_proxies(proxies); }
};

}  // namespace

std::optional<std::vector<std::string>> system_proxies_for(std::string_view url) {
    // A factory per lookup: an update run asks twice, and nothing of ours outlives the run.
    const std::unique_ptr<pxProxyFactory, FactoryRelease> factory(px_proxy_factory_new());
    if (!factory) {
        return std::nullopt;
    }
    const std::string address(url);
    const std::unique_ptr<char*, ListRelease> proxies(
        px_proxy_factory_get_proxies(factory.get(), address.c_str()));
    // An empty list counts as no answer, the same as a failed lookup.
    if (!proxies || proxies.get()[0] == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (char** entry = proxies.get(); *entry != nullptr; ++entry) {
        out.emplace_back(*entry);
    }
    return out;
}

}  // namespace brenvelt::os
