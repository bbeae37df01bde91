#pragma once
// URLs as the WHATWG URL Standard parses and serializes them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvelt::url {

struct Url {
    std::string scheme;                 // lower case, without ":"
    std::string username;               // percent-encoded
    std::string password;               // percent-encoded
    std::optional<std::string> host;    // serialized ("[::1]" for IPv6); nullopt for a null host
    std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
    bool has_opaque_path = false;
    std::string opaque_path;                 // when has_opaque_path
    std::vector<std::string> path_segments;  // otherwise
    std::optional<std::string> query;        // without "?"; nullopt when there is no "?"
    std::optional<std::string> fragment;     // without "#"

    std::string href() const;           // the full serialization
    std::string pathname() const;       // the serialized path
    std::string search() const;         // "?" + query, or empty
    std::string hash() const;           // "#" + fragment, or empty
    std::string hostname() const;       // host or empty
    std::string host_and_port() const;  // the "host" getter
    std::string origin() const;
    bool is_special() const;
    bool operator==(const Url&) const = default;
};

// The error text is readable, e.g. "invalid domain character" or "relative URL without a base".
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded parsing: pieces split at "&", empty pieces skipped, each
// split at its first "=", "+" read as a space, percent-escapes decoded, invalid UTF-8 replaced
// by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace brenvelt::url
