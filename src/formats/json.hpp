#pragma once
// The one JSON writer of the program, and a reader that keeps what a record decoder needs to
// see (members given twice, exact number kinds).
#include <cstddef>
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
// Invalid UTF-8 inside strings is written as U+FFFD. Never throws.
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

// Fails with the parser's readable text on anything that is not one JSON document: "parse
// error at line L, column C: " + what was wrong. Integers that fit are int64 (negative) or
// uint64 (the others); every other number is a double. Nesting deeper than kMaxJsonDepth
// arrays and objects is refused, so that nothing built from the tree runs out of stack.
inline constexpr std::size_t kMaxJsonDepth = 512;
std::expected<JsonValue, std::string> read_json(std::string_view text);

// "null", "a boolean", "an integer", "a floating point number", "a string", "a sequence" or
// "a map", for texts like "invalid type: expected a string, found a map".
std::string describe_json_type(const JsonValue& value);

// Helpers for record decoders (the release manifest's) that read known members out of an object
// and ignore the rest.

// "missing field `NAME`"
std::string missing_field(std::string_view name);
// "duplicate field `NAME`"
std::string duplicate_field(std::string_view name);
// "invalid type: expected EXPECTED, found " + describe_json_type(found)
std::string invalid_type(std::string_view expected, const JsonValue& found);

bool is_null(const JsonValue& value);
// The value as the asked type, or the invalid-type text naming `expected`. The results point
// into `value`.
std::expected<std::string_view, std::string> as_string(const JsonValue& value,
                                                       std::string_view expected = "a string");
std::expected<const JsonValue::Object*, std::string> as_object(const JsonValue& value,
                                                               std::string_view expected = "a map");

}  // namespace brenvelt::formats
