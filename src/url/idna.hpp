#pragma once
// Domain-to-ASCII for URL hosts: UTS #46 ToASCII, non-transitional, with the bidi and joiner
// checks on and the hyphen, STD3 and DNS-length checks off, "xn--" labels decoded and checked
// like any other. Its Unicode tables are generated at build time (gen_idna_tables.cpp), so every
// build of the client gives the same answers.
#include <string>
#include <string_view>

namespace brenvelt::url::detail {

// Appends the ASCII form of a domain given in UTF-8 and returns true, or leaves `out` as it was
// and returns false when the domain is not a valid international domain name.
bool domain_to_ascii_idna(std::string_view domain, std::string& out);

// The same without the shortcut for labels of Latin and Cyrillic letters.
bool full_domain_to_ascii(std::string_view domain, std::string& out);

// The Unicode version of the tables.
std::string_view idna_unicode_version();

// The shortcut for the usual non-ASCII label: letters of Latin-1 and of basic Cyrillic, digits
// and hyphens. Their mapping is lower-casing, they are already in NFC and valid, so the answer
// is "xn--" and their Punycode. Appends it and returns true, or leaves `out` as it was and
// returns false when the label needs the full way. Only for domains without right-to-left
// labels, where the bidi rule does not apply.
bool simple_label_to_ascii(std::string_view label, std::string& out);

}  // namespace brenvelt::url::detail
