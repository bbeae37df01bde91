/*
 * Reads each URL component as a view into one stored serialization, href_, bounded by offsets the
 * parser recorded, so only origin builds a new string. kNone marks an absent query or fragment,
 * and path_end picks the first of query start, fragment start or the string's end. The views point
 * into href_, so they are usable only while that string lives unchanged. A blob origin comes from
 * parsing the path as a URL of its own.
 */
#include <string>

#include "url/url.hpp"

// The components are parts of the serialization that the parser wrote.

namespace brenvelt::url {

namespace {

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

}  // namespace

std::size_t Url::path_end() const noexcept {
    if (query_start_ != kNone) {
        return query_start_;
    }
    return fragment_start_ != kNone ? fragment_start_ : href_.size();
}

std::string_view Url::scheme() const noexcept {
    return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const noexcept {
    if (!has_host_) {
        return {};
    }
    const std::size_t start = scheme_end_ + 3;
    // scheme_end_ is the length of the scheme, the index of its ":", so adding 3 skips "://".
    return std::string_view(href_).substr(start, username_end_ - start);
}

std::string_view Url::password() const noexcept {
    // Between the ":" after the username and the "@".
    if (!has_host_ || host_start_ <= username_end_ + 1) {
        return {};
    }
    // The length leaves out the ":" at username_end_ and the "@" at host_start_ - 1; the guard
    // above returns empty whenever no byte lies between them, which also keeps this length from
    // wrapping.
    return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::optional<std::string_view> Url::host() const noexcept {
    if (!has_host_) {
        return std::nullopt;
    }
    return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::pathname() const noexcept {
    return std::string_view(href_).substr(path_start_, path_end() - path_start_);
}

std::optional<std::string_view> Url::query() const noexcept {
    if (query_start_ == kNone) {
        return std::nullopt;
    }
    const std::size_t end = fragment_start_ != kNone ? fragment_start_ : href_.size();
    // The +1 and -1 leave out the "?" itself.
    return std::string_view(href_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const noexcept {
    if (fragment_start_ == kNone) {
        return std::nullopt;
    }
    return std::string_view(href_).substr(fragment_start_ + 1);
}

std::string_view Url::search() const noexcept {
    const auto q = query();
    // A query that is present but empty, as in "x?", gives an empty search like a missing one;
    // otherwise the view starts at the "?".
    if (!q || q->empty()) {
        return {};
    }
    return std::string_view(href_).substr(query_start_, q->size() + 1);
}

std::string_view Url::hash() const noexcept {
    // A fragment start on the last byte means a bare "#", which also gives an empty hash.
    if (fragment_start_ == kNone || fragment_start_ + 1 == href_.size()) {
        return {};
    }
    return std::string_view(href_).substr(fragment_start_);
}

std::string_view Url::hostname() const noexcept {
    return host().value_or(std::string_view());
}

std::string_view Url::host_and_port() const noexcept {
    if (!has_host_) {
        return {};
    }
    // With a host the path follows the port directly.
    return std::string_view(href_).substr(host_start_, path_start_ - host_start_);
}

bool Url::is_special() const noexcept {
    return is_special_scheme(scheme());
}

std::string Url::origin() const {
    const auto s = scheme();
    if (s == "blob") {
        // A blob URL takes the origin of the URL in its path, parsed without a base, only when
        // that one is http or https; anything else is opaque.
        const auto inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
        std::string out;
        // The reservation is exactly the scheme, "://" and the host-and-port span appended below.
        out.reserve(s.size() + 3 + path_start_ - host_start_);
        out.append(s).append("://").append(host_and_port());
        return out;
    }
    return "null";
}

}  // namespace brenvelt::url
