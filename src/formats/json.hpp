#pragma once
// The one JSON writer of the program, and a reader that keeps what a record decoder needs to
// see (members given twice, exact number kinds).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenvelt::formats {

// Compact: keys in byte order, no whitespace, UTF-8 unescaped, only quote, backslash and
// controls escaped, shortest round-trip doubles (0.06, 1.0), non-finite numbers as null.
std::string to_compact_json(const nlohmann::json& value);

struct JsonMember;

// A parsed JSON document. Objects keep every member in document order, duplicates included.
struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::vector<JsonMember>;
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
                 Object>
        value;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// Fails with the parser's readable text on anything that is not one JSON document.
std::expected<JsonValue, std::string> read_json(std::string_view text);

// "a string", "an integer", "a map", ... for texts like "invalid type: expected a string,
// found a map".
std::string describe_json_type(const JsonValue& value);

}  // namespace brenvelt::formats
