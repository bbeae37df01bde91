#pragma once
// Readable names for the cases of a parameterized suite, so that CTest lists
// "Table/Escape.MsiRule/i03_say__hi_" instead of a dump of the case's bytes.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace brenvelt::test_support {

// The case's position (which keeps names unique) and its text, each byte that a test name
// cannot hold written as "_", cut to a length that still reads on one line.
inline std::string case_name(std::size_t index, std::string_view text) {
    char position[16];
    std::snprintf(position, sizeof position, "i%02zu", index);
    std::string name = position;
    if (!text.empty()) {
        name += '_';
    }
    for (const unsigned char c : text.substr(0, 40)) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += word ? static_cast<char>(c) : '_';
    }
    return name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for cases named after `text_of(case)`, which
// may be a member pointer: named_by(&EscapeCase::argument).
template <class TextOf>
auto named_by(TextOf text_of) {
    return [text_of](const auto& info) {
        return case_name(info.index, std::string_view(std::invoke(text_of, info.param)));
    };
}

}  // namespace brenvelt::test_support
