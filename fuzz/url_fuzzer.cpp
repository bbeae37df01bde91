// URL parsing, alone and against bases, and the URL Standard's idempotence: a parsed URL,
// serialized and parsed again, is the same URL.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "url/idna.hpp"
#include "url/url.hpp"

namespace {

using brenvelt::url::parse;
using brenvelt::url::Url;

// Parses its own serialization back to itself.
void check_idempotent(const Url& url) {
    const std::string href = url.href();
    const auto again = parse(href);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->href() == href);
    FUZZ_CHECK(*again == url);
}

const std::optional<Url>& base(std::size_t i) {
    // Bases of every kind: special with a query, file, non-special with a host, opaque path.
    static const std::array<std::optional<Url>, 5> bases = [] {
        std::array<std::optional<Url>, 5> out;
        const std::array<std::string_view, 5> texts = {
            "https://kassa.brenvelt.test/app/sale?x#f", "http://example.org/foo/bar",
            "file:///C:/a/b", "sc://h\xC3\xB1/p?q", "about:blank"};
        for (std::size_t j = 0; j < texts.size(); ++j) {
            if (auto u = parse(texts[j])) {
                out[j] = std::move(*u);
            }
        }
        return out;
    }();
    return bases[i];
}

int hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
            out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The forbidden domain code points, all ASCII. Domain-to-ASCII keeps every ASCII character
// (upper case aside), so a host whose decoded text holds one of them never parses; except that
// normalization composes "<" and ">" with a following U+0338 into U+226E and U+226F.
bool is_forbidden_domain(unsigned char c) {
    return c <= 0x20 || c == 0x7F ||
           std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The input as the host of an https URL: without the characters that would end the host or
// make it something other than a domain, and without the tab and newlines the parser drops.
void check_host(std::string_view data) {
    std::string host;
    for (char c : data) {
        if (std::string_view("/?#\\@:[]\t\n\r").find(c) == std::string_view::npos) {
            host += c;
        }
    }
    const auto url = parse("https://" + host + "/");
    if (!url) {
        return;
    }
    const std::string decoded = percent_decode(host);
    const bool has_overlay = decoded.find("\xCC\xB8") != std::string::npos;
    for (char c : decoded) {
        if ((c == '<' || c == '>') && has_overlay) {
            continue;
        }
        FUZZ_CHECK(!is_forbidden_domain(static_cast<unsigned char>(c)));
    }
    FUZZ_CHECK(url->host().has_value() && !url->host()->empty());
    check_idempotent(*url);
}

// The host part of an input written as scheme://[userinfo@]host[:port]/..., if it is one.
std::optional<std::string_view> authority_host(std::string_view data) {
    const auto scheme_end = data.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    auto host = data.substr(scheme_end + 3);
    host = host.substr(0, host.find_first_of("/?#\\"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return host;
}

// The shortcut for labels of Latin and Cyrillic letters answers as the full domain-to-ASCII.
void check_simple_label(std::string_view label) {
    std::string simple;
    if (brenvelt::url::detail::simple_label_to_ascii(label, simple)) {
        std::string full;
        FUZZ_CHECK(brenvelt::url::detail::full_domain_to_ascii(label, full));
        FUZZ_CHECK(full == simple);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = brenvelt::fuzz::as_text(data, size);
    const auto alone = parse(input);
    if (alone) {
        check_idempotent(*alone);
    }
    for (std::size_t i = 0; i < 5; ++i) {
        if (const auto& b = base(i)) {
            if (const auto u = parse(input, &*b)) {
                check_idempotent(*u);
            }
        }
    }
    // The input as a base for a few references of each kind.
    if (alone) {
        for (const std::string_view reference :
             {"", "x", "../y?q", "//h/p", "/a/./b/../c", "?q", "#f", "\\\\h\\p", "file:z"}) {
            if (const auto u = parse(reference, &*alone)) {
                check_idempotent(*u);
            }
        }
    }
    check_host(input);
    check_simple_label(input);
    if (const auto host = authority_host(input)) {
        check_host(*host);
    }
    return 0;
}
