#pragma once
// The host parser: IPv6 in brackets, opaque hosts of non-special schemes, domains through
// domain-to-ASCII, and IPv4 for a domain that ends in a number. The usual host, ASCII without
// escapes, costs one pass.
#include <expected>
#include <string>
#include <string_view>

#include "url/bytes.hpp"

namespace brenvelt::url::detail {

// Appends the serialized host to `out`; after a failure `out` may hold a part of it.
std::expected<void, std::string> parse_host(std::string_view in, bool is_opaque, std::string& out);

// Bytes that every host keeps as they are: lower-case letters, digits, "-", "." and "_".
inline constexpr ByteSet kPlainHost = make_set("abcdefghijklmnopqrstuvwxyz0123456789-._");

// The length of the run of such bytes at the start of `in`: the usual host, which
// parse_plain_host takes without a second look.
inline std::size_t plain_host_length(std::string_view in) {
    std::size_t length = 0;
    while (length < in.size() && kPlainHost[static_cast<unsigned char>(in[length])]) {
        ++length;
    }
    return length;
}

// parse_host of a host of plain bytes only.
std::expected<void, std::string> parse_plain_host(std::string_view in, bool is_opaque,
                                                  std::string& out);

}  // namespace brenvelt::url::detail
