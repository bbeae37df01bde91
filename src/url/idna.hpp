#pragma once
// Labels that domain-to-ASCII can take without the IDNA tables: letters of Latin-1 and of basic
// Cyrillic, digits and hyphens. Their mapping is lower-casing, they are already in NFC and valid
// in IDNA2008 and UTS #46 alike, so the answer is "xn--" and their Punycode. Anything else, and
// anything libidn2 would judge by its own rules (hyphens at the ends or in places 3 and 4, more
// than 63 bytes), is left to libidn2.
#include <string>
#include <string_view>

namespace brenvelt::url::detail {

// Appends the ASCII form of a non-ASCII UTF-8 label and returns true, or leaves `out` as it was
// and returns false when the label needs libidn2.
bool simple_label_to_ascii(std::string_view label, std::string& out);

}  // namespace brenvelt::url::detail
