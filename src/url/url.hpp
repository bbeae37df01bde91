#pragma once
// URLs as the WHATWG URL Standard parses and serializes them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvelt::url {

namespace detail {
struct UrlParser;
}

// A parsed URL is its serialization and the places of its components in it: the parser writes
// that one string, and reading a component copies nothing. The views point into the Url and
// stay valid as long as it does.
class Url {
  public:
    const std::string& href() const noexcept { return href_; }  // the full serialization
    std::string_view scheme() const noexcept;                   // lower case, without ":"
    std::string_view username() const noexcept;                 // percent-encoded
    std::string_view password() const noexcept;                 // percent-encoded
    // Serialized ("[::1]" for IPv6); nullopt for a null host.
    std::optional<std::string_view> host() const noexcept;
    // nullopt when absent or the scheme's default.
    std::optional<std::uint16_t> port() const noexcept { return port_; }
    bool has_opaque_path() const noexcept { return has_opaque_path_; }
    std::string_view pathname() const noexcept;                 // the serialized path
    std::optional<std::string_view> query() const noexcept;     // without "?"; nullopt: no "?"
    std::optional<std::string_view> fragment() const noexcept;  // without "#"
    std::string_view search() const noexcept;                   // "?" + query, or empty
    std::string_view hash() const noexcept;                     // "#" + fragment, or empty
    std::string_view hostname() const noexcept;                 // host or empty
    std::string_view host_and_port() const noexcept;            // the "host" getter
    std::string origin() const;
    bool is_special() const noexcept;

    // Equal serializations are equal URLs: parsing a serialization gives the same URL back.
    bool operator==(const Url& other) const noexcept { return href_ == other.href_; }

  private:
    friend struct detail::UrlParser;
    static constexpr std::size_t kNone = std::string::npos;

    std::size_t path_end() const noexcept;

    std::string href_;
    std::size_t scheme_end_ = 0;  // the ":" after the scheme
    // With a host: "//" follows the ":", then the username up to username_end_, then ":" and
    // the password when there is one, and "@" before host_start_ when there are credentials.
    // Without one all three are scheme_end_ + 1.
    std::size_t username_end_ = 0;
    std::size_t host_start_ = 0;
    std::size_t host_end_ = 0;
    std::size_t path_start_ = 0;       // after the host and port, or the ":", or a null host's "/."
    std::size_t query_start_ = kNone;  // the "?"
    std::size_t fragment_start_ = kNone;  // the "#"
    std::optional<std::uint16_t> port_;
    bool has_host_ = false;
    bool has_opaque_path_ = false;
};

// The error text is readable, e.g. "invalid domain character" or "relative URL without a base".
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded parsing: pieces split at "&", empty pieces skipped, each
// split at its first "=", "+" read as a space, percent-escapes decoded, invalid UTF-8 replaced
// by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// The bytes with those of the C0 control percent-encode set (controls, DEL and all non-ASCII)
// and those in `also` percent-encoded, upper-case hex digits.
std::string percent_encode(std::string_view bytes, std::string_view also = {});

}  // namespace brenvelt::url
