#pragma once
// The host parser: IPv6 in brackets, opaque hosts of non-special schemes, domains through
// domain-to-ASCII, and IPv4 for a domain that ends in a number.
#include <expected>
#include <string>
#include <string_view>

namespace brenvelt::url::detail {

// Appends the serialized host to `out`; after a failure `out` may hold a part of it.
std::expected<void, std::string> parse_host(std::string_view in, bool is_opaque, std::string& out);

// The end of parsing a domain already written to `out` from `start` on, in lower-case ASCII
// without forbidden code points: one that ends in a number is read as IPv4.
std::expected<void, std::string> finish_ascii_domain(std::string& out, std::size_t start);

}  // namespace brenvelt::url::detail
