// The JSON reader and writer: a document that reads holds only what JSON allows, agrees with
// the library's own validator, and the writer's output of any value reads back.
#include <algorithm>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "formats/json.hpp"

namespace {

using brenvelt::formats::JsonValue;
using brenvelt::formats::kMaxJsonDepth;

// Outside strings JSON has only whitespace, punctuation, literals and numbers, and inside
// strings control characters must be escaped: no JSON text holds any control byte but tab,
// line feed and carriage return.
bool has_forbidden_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
    });
}

std::size_t depth(const JsonValue& value) {
    if (const auto* array = std::get_if<JsonValue::Array>(&value.value)) {
        std::size_t deepest = 0;
        for (const auto& item : *array) {
            deepest = std::max(deepest, depth(item));
        }
        return deepest + 1;
    }
    if (const auto* object = std::get_if<JsonValue::Object>(&value.value)) {
        std::size_t deepest = 0;
        for (const auto& member : *object) {
            deepest = std::max(deepest, depth(member.value));
        }
        return deepest + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvelt::formats;
    const auto text = brenvelt::fuzz::as_text(data, size);
    const auto doc = read_json(text);
    if (doc) {
        FUZZ_CHECK(!has_forbidden_control(text));
        FUZZ_CHECK(depth(*doc) <= kMaxJsonDepth);
        FUZZ_CHECK(nlohmann::json::accept(text));
    } else {
        FUZZ_CHECK(doc.error().starts_with("parse error"));
        // The library stops at a NUL, and knows no depth limit.
        if (text.find('\0') == std::string_view::npos &&
            !doc.error().starts_with("parse error: nesting deeper")) {
            FUZZ_CHECK(!nlohmann::json::accept(text));
        }
    }

    // The writer: whatever the library holds, including a string of arbitrary bytes, comes out
    // as JSON that reads back.
    const bool too_deep = !doc && doc.error().starts_with("parse error: nesting deeper");
    const auto parsed = too_deep ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) {
        FUZZ_CHECK(read_json(to_compact_json(parsed)).has_value());
    }
    const auto written = to_compact_json(nlohmann::json(std::string(text)));
    const auto read_back = read_json(written);
    FUZZ_CHECK(read_back.has_value());
    FUZZ_CHECK(std::holds_alternative<std::string>(read_back->value));
    return 0;
}
