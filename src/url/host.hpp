#pragma once
// The host parser: IPv6 in brackets, opaque hosts of non-special schemes, domains through
// domain-to-ASCII, and IPv4 for a domain that ends in a number.
#include <expected>
#include <string>
#include <string_view>

namespace brenvelt::url::detail {

std::expected<std::string, std::string> parse_host(std::string_view in, bool is_opaque);

}  // namespace brenvelt::url::detail
