#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "url/ascii.hpp"
#include "url/bytes.hpp"
#include "url/host.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

// The basic URL parser, without a state override (setters are not needed here). It writes the
// serialization as it goes: runs of input are copied or percent-encoded whole, and the parts
// taken from a base are copied from the base's serialization.

namespace brenvelt::url {

using namespace detail;

namespace {

// Where the authority ends, and with it the host and the port.
constexpr ByteSet kAuthorityStop = make_set("/?#");
constexpr ByteSet kSpecialAuthorityStop = make_set("/?#\\");
// What the authority scan stops at to look closer: its end, the credentials' end, brackets and
// the port's colon.
constexpr ByteSet kAuthorityMarks = make_set("/?#\\@[]:");
constexpr ByteSet kFileHostStop = make_set("/\\?#");
constexpr ByteSet kPathStop = make_set("/?#");
constexpr ByteSet kSpecialPathStop = make_set("/?#\\");

// Bytes a path segment copies as they are: neither its end nor percent-encoded.
constexpr ByteSet make_plain(const ByteSet& stop, EncodeSet set) {
    ByteSet plain{};
    for (int c = 0; c < 256; ++c) {
        plain[c] = !stop[c] && !in_set_slow(static_cast<unsigned char>(c), set);
    }
    return plain;
}
constexpr ByteSet kPathPlain = make_plain(kPathStop, EncodeSet::path);
constexpr ByteSet kSpecialPathPlain = make_plain(kSpecialPathStop, EncodeSet::path);

// The first byte at or after `from` in `stop`, or the size.
std::ptrdiff_t find_stop(std::string_view s, std::size_t from, const ByteSet& stop) {
    return static_cast<std::ptrdiff_t>(find_in_set(s, from, stop));
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_scheme_char(char c) {
    return is_alnum(c) || c == '+' || c == '-' || c == '.';
}

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
           equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

enum class State {
    scheme_start,  // with the scheme state
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,  // with the host and port states
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere; bytes
// that are not UTF-8 become U+FFFD. `storage` holds the result only when it differs.
std::string_view preprocess(std::string_view raw, std::string& storage) {
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!raw.empty() && is_c0_or_space(raw.front())) {
        raw.remove_prefix(1);
    }
    while (!raw.empty() && is_c0_or_space(raw.back())) {
        raw.remove_suffix(1);
    }
    // Eight bytes at a time: any byte with the high bit set, any tab, line feed or return.
    std::uint64_t high_bits = 0;
    bool tab_or_newline = false;
    std::size_t i = 0;
    for (; i + 8 <= raw.size(); i += 8) {
        const std::uint64_t word = load_word(raw.data() + i);
        high_bits |= word;
        // Tab, line feed and return are below 0x0E: only a word with such a byte is looked at
        // closer.
        if (first_byte_below(word, 0x0E) != 0) {
            tab_or_newline = tab_or_newline || first_byte_equal(word, '\t') != 0 ||
                             first_byte_equal(word, '\n') != 0 || first_byte_equal(word, '\r') != 0;
        }
    }
    for (; i < raw.size(); ++i) {
        const auto b = static_cast<unsigned char>(raw[i]);
        high_bits |= b;
        tab_or_newline = tab_or_newline || b == '\t' || b == '\n' || b == '\r';
    }
    if (tab_or_newline) {
        storage.reserve(raw.size());
        for (const char c : raw) {
            if (c != '\t' && c != '\n' && c != '\r') {
                storage += c;
            }
        }
        raw = storage;
    }
    if ((high_bits & kHighs) != 0 && !formats::is_valid_utf8(raw)) {
        storage = formats::utf8_lossy(raw);
        raw = storage;
    }
    return raw;
}

}  // namespace

namespace detail {

struct UrlParser {
    static std::expected<Url, std::string> parse(std::string_view raw_input, const Url* base);

    // The base's scheme, credentials, host and port: what comes before its path.
    static void copy_authority(Url& url, const Url& base) {
        const std::size_t end = base.has_host_ ? base.path_start_ : base.scheme_end_ + 1;
        url.href_.assign(base.href_, 0, end);
        url.scheme_end_ = base.scheme_end_;
        url.username_end_ = base.username_end_;
        url.host_start_ = base.host_start_;
        url.host_end_ = base.host_end_;
        url.port_ = base.port_;
        url.has_host_ = base.has_host_;
        url.path_start_ = url.href_.size();
    }

    static void copy_query(Url& url, const Url& base) {
        if (const auto query = base.query()) {
            url.query_start_ = url.href_.size();
            url.href_ += '?';
            url.href_ += *query;
        }
    }

    // The authority from `start` on: credentials, host and port, written after "//". Returns
    // where it ends.
    static std::expected<std::size_t, std::string> parse_authority(Url& url, std::string_view input,
                                                                   std::size_t start,
                                                                   bool special) {
        const ByteSet& stops = special ? kSpecialAuthorityStop : kAuthorityStop;
        std::string& out = url.href_;
        // The usual authority, a plain host and maybe a port, is read in one scan.
        const std::size_t plain = plain_host_length(input.substr(start));
        std::size_t end = start + plain;
        if (end < input.size() && input[end] == ':') {
            do {
                ++end;
            } while (end < input.size() && is_digit(input[end]));
        }
        if (plain > 0 && (end == input.size() || stops[static_cast<unsigned char>(input[end])])) {
            out += "//";
            url.has_host_ = true;
            url.username_end_ = url.host_start_ = out.size();
            if (auto host = parse_plain_host(input.substr(start, plain), !special, out); !host) {
                return std::unexpected(std::move(host.error()));
            }
            url.host_end_ = out.size();
            if (start + plain < end) {
                if (auto port =
                        parse_port(url, input.substr(start + plain + 1, end - start - plain - 1));
                    !port) {
                    return std::unexpected(std::move(port.error()));
                }
            }
            return end;
        }

        // Otherwise one scan finds the end, the last "@" (every "@" but the last belongs to the
        // credentials) and the first ":" after it that is not between brackets, where an IPv6
        // address has its colons.
        end = start;
        std::size_t at_sign = std::string_view::npos;
        std::size_t colon = std::string_view::npos;
        bool inside_brackets = false;
        for (; end < input.size(); ++end) {
            const auto b = static_cast<unsigned char>(input[end]);
            if (!kAuthorityMarks[b]) {
                continue;
            }
            if (stops[b]) {
                break;
            }
            if (b == '@') {
                at_sign = end;
                colon = std::string_view::npos;
                inside_brackets = false;
            } else if (b == '[' || b == ']') {
                inside_brackets = b == '[';
            } else if (b == ':' && !inside_brackets && colon == std::string_view::npos) {
                colon = end;
            }
        }

        out += "//";
        url.has_host_ = true;
        const std::size_t credentials_start = out.size();
        std::size_t host_start = start;
        if (at_sign != std::string_view::npos) {
            // The first ":" of the credentials ends the username.
            const auto credentials = input.substr(start, at_sign - start);
            const auto password_colon = credentials.find(':');
            append_encoded(out, credentials.substr(0, password_colon), EncodeSet::userinfo);
            url.username_end_ = out.size();
            if (password_colon != std::string_view::npos &&
                password_colon + 1 < credentials.size()) {
                out += ':';
                append_encoded(out, credentials.substr(password_colon + 1), EncodeSet::userinfo);
            }
            if (out.size() > credentials_start) {
                out += '@';
            }
            host_start = at_sign + 1;
            if (host_start == end) {
                return std::unexpected("empty host");
            }
        } else {
            url.username_end_ = credentials_start;
        }

        const std::size_t host_end = std::min(colon, end);
        if (auto host = write_host(url, input.substr(host_start, host_end - host_start), special,
                                   host_end < end);
            !host) {
            return std::unexpected(std::move(host.error()));
        }
        if (host_end < end) {
            if (auto port = parse_port(url, input.substr(host_end + 1, end - host_end - 1));
                !port) {
                return std::unexpected(std::move(port.error()));
            }
        }
        return end;
    }

    // "host state": the host, before a port if `has_port`.
    static std::expected<void, std::string> write_host(Url& url, std::string_view host,
                                                       bool special, bool has_port) {
        if (host.empty() && (special || has_port)) {
            return std::unexpected("empty host");
        }
        url.host_start_ = url.href_.size();
        if (auto parsed = parse_host(host, !special, url.href_); !parsed) {
            return parsed;
        }
        url.host_end_ = url.href_.size();
        return {};
    }

    // "port state": the digits after the host's ":"; a default port is left out.
    static std::expected<void, std::string> parse_port(Url& url, std::string_view digits) {
        // Leading zeros are allowed, so look at the value, not the length.
        std::uint32_t port = 0;
        for (const char d : digits) {
            if (!is_digit(d)) {
                return std::unexpected("invalid port number");
            }
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            if (port > 65535) {
                return std::unexpected("invalid port number");
            }
        }
        if (!digits.empty() && default_port(url.scheme()) != port) {
            url.port_ = static_cast<std::uint16_t>(port);
            char text[8];
            text[0] = ':';
            url.href_.append(text, std::to_chars(text + 1, text + sizeof text, port).ptr);
        }
        return {};
    }

    // An empty host, as file URLs have without one.
    static void write_empty_host(Url& url) {
        url.href_ += "//";
        url.has_host_ = true;
        url.username_end_ = url.host_start_ = url.host_end_ = url.path_start_ = url.href_.size();
    }

    // Drops the last path segment, except a file URL's lone drive letter. The path is the last
    // thing written.
    static void shorten_path(Url& url) {
        const auto path = std::string_view(url.href_).substr(url.path_start_);
        if (path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1)) &&
            url.scheme() == "file") {
            return;
        }
        if (!path.empty()) {
            url.href_.resize(url.path_start_ + path.rfind('/'));
        }
    }

    // A null host's path that starts with an empty segment would read back as a host: "/."
    // goes before it.
    static void finish(Url& url) {
        if (!url.has_host_) {
            url.username_end_ = url.host_start_ = url.host_end_ = url.scheme_end_ + 1;
            if (!url.has_opaque_path_ && url.pathname().starts_with("//")) {
                url.href_.insert(url.path_start_, "/.");
                url.path_start_ += 2;
                for (auto* start : {&url.query_start_, &url.fragment_start_}) {
                    if (*start != Url::kNone) {
                        *start += 2;
                    }
                }
            }
        }
    }
};

std::expected<Url, std::string> UrlParser::parse(std::string_view raw_input, const Url* base) {
    std::string cleaned;
    const std::string_view input = preprocess(raw_input, cleaned);
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());

    Url url;
    std::string& out = url.href_;
    out.reserve(input.size() + (base ? base->href_.size() : 0) + 1);
    State state = State::scheme_start;
    bool special = false;  // follows the scheme

    const auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)])
                                  : kEof;
    };
    // The text after the current code point.
    const auto remaining = [&](std::ptrdiff_t pointer) -> std::string_view {
        return input.substr(static_cast<std::size_t>(std::min<std::ptrdiff_t>(pointer + 1, size)));
    };
    const auto rest_from = [&](std::ptrdiff_t pointer) -> std::string_view {
        return input.substr(static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(pointer, 0, size)));
    };
    // The input from `pointer` to `end`.
    const auto span = [&](std::ptrdiff_t pointer, std::ptrdiff_t end) -> std::string_view {
        return input.substr(static_cast<std::size_t>(pointer),
                            static_cast<std::size_t>(end - pointer));
    };
    const auto start_query = [&] {
        url.query_start_ = out.size();
        out += '?';
    };
    const auto start_fragment = [&] {
        url.fragment_start_ = out.size();
        out += '#';
    };

    // Each case is the URL Standard's state of the name quoted above it; `c` is its "c", the
    // code point at `pointer`, or kEof past the end.
    for (std::ptrdiff_t pointer = 0; pointer <= size; ++pointer) {
        const int c = at(pointer);
        switch (state) {
            // "scheme start state", and its "scheme state" in one go
            case State::scheme_start: {
                std::ptrdiff_t end = pointer;
                if (is_alpha(c)) {
                    while (end < size && is_scheme_char(input[static_cast<std::size_t>(end)])) {
                        ++end;
                    }
                }
                if (end == pointer || at(end) != ':') {
                    // Not a scheme after all: start over without one.
                    state = State::no_scheme;
                    --pointer;
                    break;
                }
                const auto scheme_text = span(pointer, end);
                out.resize(scheme_text.size());
                std::transform(scheme_text.begin(), scheme_text.end(), out.begin(), ascii_lower);
                url.scheme_end_ = out.size();
                out += ':';
                pointer = end;
                const auto scheme = url.scheme();
                special = url.is_special();
                if (scheme == "file") {
                    state = State::file;
                } else if (special && base && base->scheme() == scheme) {
                    state = State::special_relative_or_authority;
                } else if (special) {
                    state = State::special_authority_slashes;
                } else if (remaining(pointer).starts_with('/')) {
                    state = State::path_or_authority;
                    ++pointer;
                } else {
                    url.has_opaque_path_ = true;
                    url.path_start_ = out.size();
                    state = State::opaque_path;
                }
                break;
            }

            // "no scheme state"
            case State::no_scheme:
                if (!base) {
                    return std::unexpected("relative URL without a base");
                }
                if (base->has_opaque_path_ && c != '#') {
                    return std::unexpected("relative URL with an opaque-path base");
                }
                if (base->has_opaque_path_) {
                    url = *base;
                    if (url.fragment_start_ != Url::kNone) {
                        out.resize(url.fragment_start_);
                    }
                    special = url.is_special();
                    start_fragment();
                    state = State::fragment;
                } else if (base->scheme() != "file") {
                    state = State::relative;
                    --pointer;
                } else {
                    state = State::file;
                    --pointer;
                }
                break;

            // "special relative or authority state"
            case State::special_relative_or_authority:
                if (c == '/' && remaining(pointer).starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = State::relative;
                    --pointer;
                }
                break;

            // "path or authority state"
            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    url.path_start_ = out.size();
                    state = State::path;
                    --pointer;
                }
                break;

            // "relative state"
            case State::relative:
                special = base->is_special();
                if (c == '/' || (special && c == '\\')) {
                    out.assign(base->href_, 0, base->scheme_end_ + 1);
                    url.scheme_end_ = base->scheme_end_;
                    state = State::relative_slash;
                } else {
                    copy_authority(url, *base);
                    out += base->pathname();
                    if (c == '?') {
                        start_query();
                        state = State::query;
                    } else if (c == '#') {
                        copy_query(url, *base);
                        start_fragment();
                        state = State::fragment;
                    } else if (c != kEof) {
                        shorten_path(url);
                        state = State::path;
                        --pointer;
                    } else {
                        copy_query(url, *base);
                    }
                }
                break;

            // "relative slash state"
            case State::relative_slash:
                if (special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    copy_authority(url, *base);
                    state = State::path;
                    --pointer;
                }
                break;

            // "special authority slashes state"
            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && remaining(pointer).starts_with('/')) {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            // "special authority ignore slashes state"
            case State::special_authority_ignore_slashes:
                // Any run of slashes and backslashes before the authority is skipped.
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer;
                }
                break;

            // "authority state", with its "host state" and "port state"
            case State::authority: {
                auto end = parse_authority(url, input, static_cast<std::size_t>(pointer), special);
                if (!end) {
                    return std::unexpected(std::move(end.error()));
                }
                url.path_start_ = out.size();
                state = State::path_start;
                pointer = static_cast<std::ptrdiff_t>(*end) - 1;
                break;
            }

            // "file state"
            case State::file:
                // Without slashes a file URL is relative to a file base's path, except that a
                // leading drive letter starts the path afresh.
                if (out.empty()) {
                    out = "file:";
                    url.scheme_end_ = 4;
                }
                special = true;
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme() == "file") {
                    copy_authority(url, *base);
                    out += base->pathname();
                    if (c == '?') {
                        start_query();
                        state = State::query;
                    } else if (c == '#') {
                        copy_query(url, *base);
                        start_fragment();
                        state = State::fragment;
                    } else if (c != kEof) {
                        if (!starts_with_windows_drive_letter(rest_from(pointer))) {
                            shorten_path(url);
                        } else {
                            out.resize(url.path_start_);
                        }
                        state = State::path;
                        --pointer;
                    } else {
                        copy_query(url, *base);
                    }
                } else {
                    write_empty_host(url);
                    state = State::path;
                    --pointer;
                }
                break;

            // "file slash state"
            case State::file_slash:
                // "/path" against a file base keeps the base's drive letter.
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme() == "file") {
                        copy_authority(url, *base);
                        const auto base_path = base->pathname();
                        const auto first = base_path.substr(0, base_path.find('/', 1));
                        if (!starts_with_windows_drive_letter(rest_from(pointer)) &&
                            first.size() == 3 &&
                            is_normalized_windows_drive_letter(first.substr(1))) {
                            out += first;
                        }
                    } else {
                        write_empty_host(url);
                    }
                    state = State::path;
                    --pointer;
                }
                break;

            // "file host state"
            case State::file_host: {
                const auto end = find_stop(input, static_cast<std::size_t>(pointer), kFileHostStop);
                const auto host = span(pointer, end);
                if (is_windows_drive_letter(host)) {
                    // "file://C|/": the drive letter is the first path segment, not a host.
                    write_empty_host(url);
                    state = State::path;
                    --pointer;
                } else if (host.empty()) {
                    write_empty_host(url);
                    state = State::path_start;
                    pointer = end - 1;
                } else {
                    write_empty_host(url);
                    if (auto parsed = parse_host(host, false, out); !parsed) {
                        return std::unexpected(std::move(parsed.error()));
                    }
                    if (std::string_view(out).substr(url.host_start_) == "localhost") {
                        out.resize(url.host_start_);
                    }
                    url.host_end_ = url.path_start_ = out.size();
                    state = State::path_start;
                    pointer = end - 1;
                }
                break;
            }

            // "path start state"
            case State::path_start:
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') {
                        --pointer;
                    }
                } else if (c == '?') {
                    start_query();
                    state = State::query;
                } else if (c == '#') {
                    start_fragment();
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') {
                        --pointer;
                    }
                }
                break;

            // "path state", one segment at a time
            case State::path: {
                // Most segments need no escape: one scan finds both their end and that.
                const ByteSet& plain = special ? kSpecialPathPlain : kPathPlain;
                std::ptrdiff_t plain_end = pointer;
                while (
                    plain_end < size &&
                    plain[static_cast<unsigned char>(input[static_cast<std::size_t>(plain_end)])]) {
                    ++plain_end;
                }
                const ByteSet& stops = special ? kSpecialPathStop : kPathStop;
                const bool escapes =
                    plain_end < size &&
                    !stops[static_cast<unsigned char>(input[static_cast<std::size_t>(plain_end)])];
                const auto end = escapes
                                     ? find_stop(input, static_cast<std::size_t>(plain_end), stops)
                                     : plain_end;
                const auto segment = span(pointer, end);
                const int stop = at(end);
                const bool slash = stop == '/' || (special && stop == '\\');
                // Dot segments, also spelled "%2e", are resolved as each segment ends.
                if (is_double_dot(segment)) {
                    shorten_path(url);
                    if (!slash) {
                        out += '/';
                    }
                } else if (is_single_dot(segment)) {
                    if (!slash) {
                        out += '/';
                    }
                } else {
                    const bool first = out.size() == url.path_start_;
                    out += '/';
                    if (first && is_windows_drive_letter(segment) && url.scheme() == "file") {
                        out += segment[0];
                        out += ':';
                    } else if (escapes) {
                        out.append(span(pointer, plain_end));
                        append_encoded(out, span(plain_end, end), EncodeSet::path);
                    } else {
                        out.append(segment);
                    }
                }
                if (stop == '?') {
                    start_query();
                    state = State::query;
                } else if (stop == '#') {
                    start_fragment();
                    state = State::fragment;
                }
                pointer = end;
                break;
            }

            // "opaque path state"
            case State::opaque_path:
                if (c == '?') {
                    start_query();
                    state = State::query;
                } else if (c == '#') {
                    start_fragment();
                    state = State::fragment;
                } else if (c != kEof) {
                    auto end = static_cast<std::ptrdiff_t>(
                        input.find_first_of("?#", static_cast<std::size_t>(pointer)));
                    if (end < 0) {
                        end = size;
                    }
                    auto run = span(pointer, end);
                    // A space just before "?" or "#" would be lost as trailing space on a later
                    // parse of the serialization.
                    const bool escape_space = end < size && run.ends_with(' ');
                    if (escape_space) {
                        run.remove_suffix(1);
                    }
                    append_encoded(out, run, EncodeSet::c0_control);
                    if (escape_space) {
                        out += "%20";
                    }
                    pointer = end - 1;
                }
                break;

            // "query state"
            case State::query:
                if (c == '#') {
                    start_fragment();
                    state = State::fragment;
                } else if (c != kEof) {
                    auto end = static_cast<std::ptrdiff_t>(
                        input.find('#', static_cast<std::size_t>(pointer)));
                    if (end < 0) {
                        end = size;
                    }
                    append_encoded(out, span(pointer, end),
                                   special ? EncodeSet::special_query : EncodeSet::query);
                    pointer = end - 1;
                }
                break;

            // "fragment state"
            case State::fragment:
                if (c != kEof) {
                    append_encoded(out, span(pointer, size), EncodeSet::fragment);
                    pointer = size - 1;
                }
                break;
        }
    }
    finish(url);
    return url;
}

}  // namespace detail

std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
    return detail::UrlParser::parse(input, base);
}

}  // namespace brenvelt::url
