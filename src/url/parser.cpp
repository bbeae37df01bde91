#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "url/ascii.hpp"
#include "url/host.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

// The basic URL parser, without a state override (setters are not needed here).

namespace brenvelt::url {

using namespace detail;

namespace {

// Stop sets for copying runs of input; find_first_of would search its needle per byte.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet make_set(std::string_view chars) {
    ByteSet set{};
    for (char c : chars) {
        set[static_cast<unsigned char>(c)] = true;
    }
    return set;
}

constexpr ByteSet kAuthorityStop = make_set("@/?#");
constexpr ByteSet kSpecialAuthorityStop = make_set("@/?#\\");
constexpr ByteSet kHostStop = make_set(":/?#[]");
constexpr ByteSet kSpecialHostStop = make_set(":/?#[]\\");
constexpr ByteSet kPathStop = make_set("/?#");
constexpr ByteSet kSpecialPathStop = make_set("/?#\\");

// The first byte at or after `from` in `stop`, or the size.
std::ptrdiff_t find_stop(std::string_view s, std::size_t from, const ByteSet& stop) {
    while (from < s.size() && !stop[static_cast<unsigned char>(s[from])]) {
        ++from;
    }
    return static_cast<std::ptrdiff_t>(std::min(from, s.size()));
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
    return s == "." || equals_ci(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

void shorten_path(Url& url) {
    auto& path = url.path_segments;
    if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
        return;
    }
    if (!path.empty()) {
        path.pop_back();
    }
}

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string preprocess(std::string_view raw) {
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!raw.empty() && is_c0_or_space(raw.front())) {
        raw.remove_prefix(1);
    }
    while (!raw.empty() && is_c0_or_space(raw.back())) {
        raw.remove_suffix(1);
    }
    std::string out;
    out.reserve(raw.size());
    while (!raw.empty()) {
        const auto cut = std::min(raw.find_first_of("\t\n\r"), raw.size());
        out.append(raw.substr(0, cut));
        raw.remove_prefix(std::min(cut + 1, raw.size()));
    }
    return is_ascii(out) ? out : utf8_sanitize(out);
}

}  // namespace

std::expected<Url, std::string> parse(std::string_view raw_input, const Url* base) {
    const std::string input = preprocess(raw_input);
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());

    Url url;
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    bool special = false;  // follows url.scheme

    const auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)])
                                  : kEof;
    };
    // The text after the current code point.
    const auto remaining = [&](std::ptrdiff_t pointer) -> std::string_view {
        const auto from = static_cast<std::size_t>(std::min<std::ptrdiff_t>(pointer + 1, size));
        return std::string_view(input).substr(from);
    };
    const auto rest_from = [&](std::ptrdiff_t pointer) -> std::string_view {
        const auto from = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(pointer, 0, size));
        return std::string_view(input).substr(from);
    };

    // Each case is the URL Standard's state of the name quoted above it; `c` is its "c", the
    // code point at `pointer`, or kEof past the end.
    for (std::ptrdiff_t pointer = 0; pointer <= size; ++pointer) {
        const int c = at(pointer);
        switch (state) {
            // "scheme start state"
            case State::scheme_start:
                if (is_alpha(c)) {
                    buffer += to_lower(static_cast<char>(c));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --pointer;
                }
                break;

            // "scheme state"
            case State::scheme:
                if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = url.is_special();
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (remaining(pointer).starts_with('/')) {
                        state = State::path_or_authority;
                        ++pointer;
                    } else {
                        url.has_opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    // Not a scheme after all: start over without one.
                    buffer.clear();
                    state = State::no_scheme;
                    pointer = -1;
                }
                break;

            // "no scheme state"
            case State::no_scheme:
                if (!base) {
                    return std::unexpected("relative URL without a base");
                }
                if (base->has_opaque_path && c != '#') {
                    return std::unexpected("relative URL with an opaque-path base");
                }
                if (base->has_opaque_path) {
                    url.scheme = base->scheme;
                    special = url.is_special();
                    url.has_opaque_path = true;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::fragment;
                } else if (base->scheme != "file") {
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
                    state = State::path;
                    --pointer;
                }
                break;

            // "relative state"
            case State::relative:
                url.scheme = base->scheme;
                special = url.is_special();
                if (c == '/' || (special && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path_segments = base->path_segments;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --pointer;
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
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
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

            // "authority state"
            case State::authority:
                if (c == '@') {
                    // Every "@" but the last belongs to the credentials.
                    if (at_sign_seen) {
                        buffer.insert(0, "%40");
                    }
                    at_sign_seen = true;
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username,
                                       static_cast<unsigned char>(b), EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) {
                        return std::unexpected("empty host");
                    }
                    // No "@" follows: read what was gathered again, as the host.
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    const auto end = find_stop(input, static_cast<std::size_t>(pointer) + 1,
                                               special ? kSpecialAuthorityStop : kAuthorityStop);
                    buffer.append(input, static_cast<std::size_t>(pointer),
                                  static_cast<std::size_t>(end - pointer));
                    pointer = end - 1;
                }
                break;

            // "host state", also its "hostname state"
            case State::host:
                // A ":" between brackets belongs to an IPv6 address, not to the port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) {
                        return std::unexpected("empty host");
                    }
                    auto host = parse_host(buffer, !special);
                    if (!host) {
                        return std::unexpected(host.error());
                    }
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    --pointer;
                    if (special && buffer.empty()) {
                        return std::unexpected("empty host");
                    }
                    auto host = parse_host(buffer, !special);
                    if (!host) {
                        return std::unexpected(host.error());
                    }
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else if (c == '[' || c == ']') {
                    inside_brackets = c == '[';
                    buffer += static_cast<char>(c);
                } else {
                    const auto end = find_stop(input, static_cast<std::size_t>(pointer) + 1,
                                               special ? kSpecialHostStop : kHostStop);
                    buffer.append(input, static_cast<std::size_t>(pointer),
                                  static_cast<std::size_t>(end - pointer));
                    pointer = end - 1;
                }
                break;

            // "port state"
            case State::port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    if (!buffer.empty()) {
                        // Leading zeros are allowed, so look at the value, not the length.
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) {
                                return std::unexpected("invalid port number");
                            }
                        }
                        if (default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return std::unexpected("invalid port number");
                }
                break;

            // "file state"
            case State::file:
                // Without slashes a file URL is relative to a file base's path, except that a
                // leading drive letter starts the path afresh.
                url.scheme = "file";
                special = true;
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path_segments = base->path_segments;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(rest_from(pointer))) {
                            shorten_path(url);
                        } else {
                            url.path_segments.clear();
                        }
                        state = State::path;
                        --pointer;
                    }
                } else {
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
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(rest_from(pointer)) &&
                            !base->path_segments.empty() &&
                            is_normalized_windows_drive_letter(base->path_segments[0])) {
                            url.path_segments.push_back(base->path_segments[0]);
                        }
                    }
                    state = State::path;
                    --pointer;
                }
                break;

            // "file host state"
            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // "file://C|/": the drive letter is the first path segment, not a
                        // host; the buffer carries on into the path state.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) {
                            return std::unexpected(host.error());
                        }
                        url.host = *host == "localhost" ? "" : std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            // "path start state"
            case State::path_start:
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') {
                        --pointer;
                    }
                } else if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') {
                        --pointer;
                    }
                }
                break;

            // "path state"
            case State::path:
                // Dot segments, also spelled "%2e", are resolved as each segment ends.
                if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) {
                            url.path_segments.emplace_back();
                        }
                    } else if (is_single_dot(buffer)) {
                        if (!slash) {
                            url.path_segments.emplace_back();
                        }
                    } else {
                        if (url.scheme == "file" && url.path_segments.empty() &&
                            is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        url.path_segments.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    // The rest of the segment in one go.
                    const auto end = find_stop(input, static_cast<std::size_t>(pointer) + 1,
                                               special ? kSpecialPathStop : kPathStop);
                    append_encoded(
                        buffer,
                        std::string_view(input).substr(static_cast<std::size_t>(pointer),
                                                       static_cast<std::size_t>(end - pointer)),
                        EncodeSet::path);
                    pointer = end - 1;
                }
                break;

            // "opaque path state"
            case State::opaque_path:
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c == ' ') {
                    // A space just before "?" or "#" would be lost as trailing space on a later
                    // parse of the serialization.
                    const auto rest = remaining(pointer);
                    url.opaque_path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
                } else if (c != kEof) {
                    append_encoded(url.opaque_path, static_cast<unsigned char>(c),
                                   EncodeSet::c0_control);
                }
                break;

            // "query state"
            case State::query:
                if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    auto end = static_cast<std::ptrdiff_t>(
                        input.find('#', static_cast<std::size_t>(pointer) + 1));
                    if (end < 0) {
                        end = size;
                    }
                    append_encoded(
                        *url.query,
                        std::string_view(input).substr(static_cast<std::size_t>(pointer),
                                                       static_cast<std::size_t>(end - pointer)),
                        special ? EncodeSet::special_query : EncodeSet::query);
                    pointer = end - 1;
                }
                break;

            // "fragment state"
            case State::fragment:
                if (c != kEof) {
                    append_encoded(
                        *url.fragment,
                        std::string_view(input).substr(static_cast<std::size_t>(pointer)),
                        EncodeSet::fragment);
                    pointer = size - 1;
                }
                break;
        }
    }
    return url;
}

}  // namespace brenvelt::url
