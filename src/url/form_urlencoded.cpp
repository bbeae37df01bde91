#include <algorithm>

#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace brenvelt::url {

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    const auto decode = [](std::string_view s) {
        std::string plus_as_space(s);
        std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
        return detail::utf8_sanitize(detail::percent_decode(plus_as_space));
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const auto piece = input.substr(start, end - start);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            const auto name = piece.substr(0, eq);
            const auto value =
                eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        start = end + 1;
    }
    return pairs;
}

}  // namespace brenvelt::url
