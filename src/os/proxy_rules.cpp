/*
 * Parses the Windows-style proxy server lists and exception lists. entries_of cuts either list
 * into non-empty entries. proxies_from_server_list turns servers into libcurl addresses through
 * proxy_address and picks the group for the request's scheme. bypasses_proxy tests a host against
 * each exception with glob_matches.
 */
#include <algorithm>
#include <cctype>

#include "os/proxy.hpp"

namespace brenvelt::os {
namespace {

bool is_separator(char c) {
    return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Runs of separators collapse: "a;;b ,c" gives a, b and c, and an empty or all-separator list
// gives no entries.
std::vector<std::string_view> entries_of(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && is_separator(list[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < list.size() && !is_separator(list[at])) {
            ++at;
        }
        if (at > start) {
            out.push_back(list.substr(start, at - start));
        }
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A server as libcurl takes it. Windows' entries are "host:port" for an HTTP proxy; a missing
// port is 80 there, where libcurl would assume 1080.
std::string proxy_address(std::string_view server, std::string_view default_scheme) {
    std::string scheme(default_scheme);
    std::string_view rest = server;
    if (const auto sep = server.find("://"); sep != std::string_view::npos) {
        scheme = lower(server.substr(0, sep));
        rest = server.substr(sep + 3);
    }
    while (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    const auto bracket = rest.rfind(']');
    const auto colon = rest.rfind(':');
    const bool has_port =
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    std::string out = scheme + "://" + std::string(rest);
    if (!has_port) {
        out += scheme == "https" ? ":443" : scheme.starts_with("socks") ? ":1080" : ":80";
    }
    return out;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with one backtracking point, letter case ignored.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // On a star, note where it sits and where the text stood. A later mismatch retries
            // with the star swallowing one more character. For "*.org" against "a.b.org", the '.'
            // first lines up after "a" and fails at "b", and the match moves on until ".org" lines
            // up.
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "example*" matches "example".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

std::vector<std::string> proxies_from_server_list(std::string_view servers,
                                                  std::string_view scheme) {
    std::vector<std::string> for_scheme, for_all, socks;
    for (const auto entry : entries_of(servers)) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            for_all.push_back(proxy_address(entry, "http"));
            continue;
        }
        const std::string key = lower(entry.substr(0, equals));
        const auto server = entry.substr(equals + 1);
        if (server.empty()) {
            continue;
        }
        // Keys are lower-cased but `scheme` is not, so callers pass it in lower case.
        if (key == scheme) {
            for_scheme.push_back(proxy_address(server, "http"));
        } else if (key == "socks") {
            // Windows speaks SOCKS 4 to such a server; the host name goes to the proxy.
            socks.push_back(proxy_address(server, "socks4a"));
        }
    }
    if (!for_scheme.empty()) {
        return for_scheme;
    }
    if (!for_all.empty()) {
        return for_all;
    }
    if (!socks.empty()) {
        return socks;
    }
    return {std::string(kDirect)};
}

bool bypasses_proxy(std::string_view exceptions, std::string_view host) {
    // "[::1]" compares as "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    for (auto entry : entries_of(exceptions)) {
        if (entry == "<local>") {
            // A dot marks a domain name or IPv4 address and a colon an IPv6 address; neither
            // counts as a local name.
            if (host.find('.') == std::string_view::npos &&
                host.find(':') == std::string_view::npos) {
                return true;
            }
            continue;
        }
        if (const auto sep = entry.find("://"); sep != std::string_view::npos) {
            entry = entry.substr(sep + 3);
        }
        if (glob_matches(entry, host)) {
            return true;
        }
    }
    return false;
}

}  // namespace brenvelt::os
