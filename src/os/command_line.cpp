/*
 * Splits a parameter string into arguments in one pass. Blanks outside quotes end an argument, and
 * quotes toggle quoting. Runs of backslashes are halved only when a quote follows them.
 */
#include <string>
#include <string_view>
#include <vector>

#include "os/os.hpp"

namespace brenvelt::os {

std::vector<std::string> split_parameters(std::string_view s) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    while (true) {
        while (i < s.size() && is_blank(s[i])) {
            ++i;
        }
        if (i >= s.size()) {
            break;
        }
        std::string arg;
        bool quoted = false;
        // While quoted, spaces and tabs become part of the argument.
        while (i < s.size() && (quoted || !is_blank(s[i]))) {
            if (s[i] == '\\') {
                std::size_t n = 0;
                while (i < s.size() && s[i] == '\\') {
                    ++n, ++i;
                }
                if (i < s.size() && s[i] == '"') {
                    // For example, three backslashes and a quote give one backslash and a literal
                    // quote, so a\\\"b becomes a\"b.
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                    // An even run leaves the quote to toggle quoting below.
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (s[i] == '"') {
                // Inside quotes, a doubled quote is a literal one and quoting stays on, so "a""b"
                // becomes a"b.
                if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(s[i]);
            ++i;
        }
        // Pushed even when empty, so "" alone gives one empty argument.
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace brenvelt::os
