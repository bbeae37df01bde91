#include <string>

#include "url/url.hpp"

namespace brenvelt::url {

namespace {

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

}  // namespace

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

std::string Url::pathname() const {
    if (has_opaque_path) {
        return opaque_path;
    }
    std::string out;
    for (const auto& segment : path_segments) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::search() const {
    return query && !query->empty() ? "?" + *query : std::string();
}

std::string Url::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

std::string Url::hostname() const {
    return host.value_or("");
}

std::string Url::host_and_port() const {
    if (!host) {
        return {};
    }
    return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += host_and_port();
    } else if (!has_opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
        // Keeps "web+demo:/.//not-a-host/" from reading back with a host.
        out += "/.";
    }
    out += pathname();
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        const auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp") {
        return scheme + "://" + host_and_port();
    }
    return "null";
}

}  // namespace brenvelt::url
