/*
 * Tests the JSON helpers. to_compact_json writes a nlohmann::json value as compact text with keys
 * in byte order and fixed forms for escapes and numbers. read_json parses text into a JsonValue
 * tree that keeps every object member, duplicates included, in document order; it reports each
 * fault as text with a line and column and caps nesting at kMaxJsonDepth. describe_json_type names
 * a value's kind, and as_string and as_object build their type errors from those names.
 */
#include "formats/json.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace brenvelt::formats {
namespace {

using nlohmann::json;

struct WriteCase {
    std::string name;
    json value;
    std::string text;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class CompactJson : public testing::TestWithParam<WriteCase> {};

// Whole-string equality, so any extra whitespace, other key order or other number form fails.
TEST_P(CompactJson, WritesExactText) {
    EXPECT_EQ(to_compact_json(GetParam().value), GetParam().text);
}

// Members are assigned in the listed order; a repeated name would overwrite the earlier value
// instead of adding a member.
json object_in_order(std::initializer_list<std::pair<std::string, json>> members) {
    json object = json::object();
    for (const auto& [name, value] : members) {
        object[name] = value;
    }
    return object;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompactJson,
    testing::Values(
        WriteCase{"AppInfo", object_in_order({{"version", "0.2.1"}, {"platform", "windows-kassa"}}),
                  R"({"platform":"windows-kassa","version":"0.2.1"})"},
        WriteCase{"KeysSortedWhateverTheInsertOrder",
                  object_in_order({{"stage", "downloading"}, {"progress", 5}}),
                  R"({"progress":5,"stage":"downloading"})"},
        WriteCase{"KeysInByteOrder",
                  object_in_order({{"b", 1}, {"\xc3\xa9", 2}, {"aa", 3}, {"a", 4}, {"B", 5}}),
                  "{\"B\":5,\"a\":4,\"aa\":3,\"b\":1,\"\xc3\xa9\":2}"},
        WriteCase{"NestedWithoutWhitespace",
                  json{{"a", json::array({1, object_in_order({{"c", nullptr}, {"b", true}})})}},
                  R"({"a":[1,{"b":true,"c":null}]})"},
        WriteCase{"EmptyContainers", json{{"o", json::object()}, {"a", json::array()}},
                  R"({"a":[],"o":{}})"},
        WriteCase{"QuotesBackslashesLineBreaks", "say \"hi\"\\ \r\n", R"("say \"hi\"\\ \r\n")"},
        WriteCase{"ControlCharacters", std::string("\b\t\n\f\r\x01\x1f\0\x7f", 9),
                  "\"\\b\\t\\n\\f\\r\\u0001\\u001f\\u0000\x7f\""},
        WriteCase{
            "RussianUnescaped",
            "\xd0\x9e\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0 \xd0\xba\xd0\xb0\xd1\x81\xd1\x81"
            "\xd1\x8b",
            "\"\xd0\x9e\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0 \xd0\xba\xd0\xb0\xd1\x81\xd1\x81"
            "\xd1\x8b\""},
        WriteCase{"SlashAndLineSeparatorUnescaped", "a/b\xe2\x80\xa8", "\"a/b\xe2\x80\xa8\""},
        WriteCase{"InvalidUtf8Replaced",
                  "a\xff"
                  "b",
                  "\"a\xef\xbf\xbd"
                  "b\""},
        WriteCase{"InvalidUtf8InKeyReplaced", json{{"k\xc3", 1}}, "{\"k\xef\xbf\xbd\":1}"},
        WriteCase{"ShortDouble", 0.06, "0.06"}, WriteCase{"WholeDouble", 1.0, "1.0"},
        WriteCase{"RoundTripSum", 0.1 + 0.2, "0.30000000000000004"},
        WriteCase{"LargeDouble", 1e100, "1e+100"}, WriteCase{"NegativeZero", -0.0, "-0.0"},
        WriteCase{"NaN", std::numeric_limits<double>::quiet_NaN(), "null"},
        WriteCase{"Infinity", std::numeric_limits<double>::infinity(), "null"},
        WriteCase{"NegativeInfinityInObject",
                  json{{"progress", -std::numeric_limits<double>::infinity()}},
                  R"({"progress":null})"},
        WriteCase{"Integers",
                  json::array({0, -7, 42, std::numeric_limits<std::uint64_t>::max(),
                               std::numeric_limits<std::int64_t>::min()}),
                  "[0,-7,42,18446744073709551615,-9223372036854775808]"},
        WriteCase{"Literals", json::array({true, false, nullptr}), "[true,false,null]"}),
    [](const auto& info) { return info.param.name; });

// Each value's text is parsed back and must give the identical double, including the smallest
// subnormal, the smallest normal and the largest finite value.
TEST(CompactJsonDoubles, ReadBackToTheSameValue) {
    for (const double value : {0.06, 0.1, 1.0 / 3.0, 5e-324, 2.2250738585072014e-308,
                               1.7976931348623157e308, 123456789.125, -98.76}) {
        const std::string text = to_compact_json(value);
        EXPECT_EQ(json::parse(text).get<double>(), value) << text;
    }
}

// std::get and at throw on a non-object or an index past the end, so a wrong shape fails the test
// by exception.
const JsonValue& member_value(const JsonValue& object, std::size_t index) {
    return std::get<JsonValue::Object>(object.value).at(index).value;
}

TEST(ReadJson, KeepsEveryMemberInDocumentOrder) {
    // Duplicate names are kept: "url" and "x" each appear twice and all four members must come
    // back in document order.
    const auto doc = read_json(R"({"url":"a","x":[1,{"y":null}],"url":"b","x":true})");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const auto& members = std::get<JsonValue::Object>(doc->value);
    ASSERT_EQ(members.size(), 4U);
    EXPECT_EQ(members[0].name, "url");
    EXPECT_EQ(std::get<std::string>(members[0].value.value), "a");
    EXPECT_EQ(members[1].name, "x");
    const auto& array = std::get<JsonValue::Array>(members[1].value.value);
    ASSERT_EQ(array.size(), 2U);
    // A plain non-negative integer is read as std::uint64_t.
    EXPECT_EQ(std::get<std::uint64_t>(array[0].value), 1U);
    EXPECT_EQ(std::get<JsonValue::Object>(array[1].value).at(0).name, "y");
    EXPECT_EQ(members[2].name, "url");
    EXPECT_EQ(std::get<std::string>(members[2].value.value), "b");
    EXPECT_EQ(members[3].name, "x");
    EXPECT_TRUE(std::get<bool>(members[3].value.value));
}

// Non-negative integers become std::uint64_t, negative ones std::int64_t, and anything with a
// fraction or exponent, or too big for 64 bits, becomes double.
TEST(ReadJson, NumberKinds) {
    const auto doc = read_json(R"({"a":0,"b":-1,"c":18446744073709551615,"d":-9223372036854775808,)"
                               R"("e":18446744073709551616,"f":1.0,"g":1e2,"h":-0.0,"i":0.06})");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(std::get<std::uint64_t>(member_value(*doc, 0).value), 0U);
    EXPECT_EQ(std::get<std::int64_t>(member_value(*doc, 1).value), -1);
    EXPECT_EQ(std::get<std::uint64_t>(member_value(*doc, 2).value),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(std::get<std::int64_t>(member_value(*doc, 3).value),
              std::numeric_limits<std::int64_t>::min());
    // 18446744073709551616 is 2^64, one past the largest std::uint64_t, so it falls back to
    // double.
    EXPECT_EQ(std::get<double>(member_value(*doc, 4).value), 18446744073709551616.0);
    EXPECT_EQ(std::get<double>(member_value(*doc, 5).value), 1.0);
    EXPECT_EQ(std::get<double>(member_value(*doc, 6).value), 100.0);
    // Negative zero keeps its sign bit rather than becoming an integer 0.
    EXPECT_TRUE(std::signbit(std::get<double>(member_value(*doc, 7).value)));
    EXPECT_EQ(std::get<double>(member_value(*doc, 8).value), 0.06);
}

// Escapes are decoded to raw bytes; the raw UTF-8 text of the last item must pass through
// unchanged.
TEST(ReadJson, StringsAreDecoded) {
    const auto doc = read_json(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\u0000", "\ud83d\ude00", "Касса"])");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const auto& array = std::get<JsonValue::Array>(doc->value);
    EXPECT_EQ(std::get<std::string>(array[0].value), "a\"\\/\b\f\n\r\t");
    EXPECT_EQ(std::get<std::string>(array[1].value), std::string("\xc3\xa9\0", 3));
    // A surrogate pair is joined into one four-byte UTF-8 sequence.
    EXPECT_EQ(std::get<std::string>(array[2].value), "\xf0\x9f\x98\x80");
    EXPECT_EQ(std::get<std::string>(array[3].value), "Касса");
}

struct BadCase {
    std::string name;
    std::string text;
    std::string error;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadJsonRejects : public testing::TestWithParam<BadCase> {};

TEST_P(ReadJsonRejects, WithPositionedText) {
    const auto doc = read_json(GetParam().text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadJsonRejects,
    testing::Values(
        BadCase{
            "Empty", "",
            "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
            "of input; expected '[', '{', or a literal"},
        BadCase{"HtmlPage", "<html>",
                "parse error at line 1, column 1: syntax error while parsing value - invalid "
                "literal; last read: '<'"},
        BadCase{"TrailingComma", R"({"a":1,})",
                "parse error at line 1, column 8: syntax error while parsing object key - "
                "unexpected '}'; expected string literal"},
        BadCase{"SecondLine", "{\"a\"\n:tru}",
                "parse error at line 2, column 5: syntax error while parsing value - invalid "
                "literal; last read: '\"a\"<U+000A>:tru}'"},
        BadCase{
            "Unterminated", "[1,2",
            "parse error at line 1, column 5: syntax error while parsing array - unexpected end "
            "of input; expected ']'"},
        BadCase{"SecondDocument", "[1] 2",
                "parse error at line 1, column 5: syntax error while parsing value - unexpected "
                "number literal; expected end of input"},
        BadCase{"NumberOverflow", "1e999",
                "parse error at line 1, column 5: number overflow parsing '1e999'"},
        BadCase{"LeadingZero", "01",
                "parse error at line 1, column 2: syntax error while parsing value - unexpected "
                "number literal; expected end of input"},
        BadCase{"RawLineFeedInString", "\"a\nb\"",
                "parse error at line 1, column 3: syntax error while parsing value - invalid "
                "string: control character U+000A (LF) must be escaped to \\u000A or \\n; last "
                "read: '\"a<U+000A>'"},
        BadCase{"LoneSurrogate", R"("\ud800")",
                "parse error at line 1, column 8: syntax error while parsing value - invalid "
                "string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: "
                "'\"\\ud800\"'"},
        // The library's lexer alone would stop at a NUL and accept what came before it.
        BadCase{"NulAfterDocument", std::string("1\0x", 3),
                "parse error at line 1, column 2: syntax error - invalid character NUL"},
        BadCase{"NulAfterObject", std::string("{\"a\":1}\0garbage", 15),
                "parse error at line 1, column 8: syntax error - invalid character NUL"},
        BadCase{"NulInsideArray", std::string("[1\0]", 4),
                "parse error at line 1, column 3: syntax error - invalid character NUL"},
        BadCase{"NulAlone", std::string("\0", 1),
                "parse error at line 1, column 1: syntax error - invalid character NUL"},
        BadCase{"NulInString", std::string("\"a\0\"", 4),
                "parse error at line 1, column 3: syntax error - invalid character NUL"},
        BadCase{"ErrorBeforeNul", std::string("[1,]\0", 5),
                "parse error at line 1, column 4: syntax error while parsing value - unexpected "
                "']'; expected '[', '{', or a literal"}),
    [](const auto& info) { return info.param.name; });

// Invalid UTF-8 must come back as an error value, not an exception; only the start of the message
// is pinned.
TEST(ReadJsonRejects, InvalidUtf8WithoutThrowing) {
    const auto doc = read_json("{\"a\":\"\xff\"}");
    ASSERT_FALSE(doc.has_value());
    EXPECT_TRUE(
        doc.error().starts_with("parse error at line 1, column 7: syntax error while "
                                "parsing value - invalid string: ill-formed UTF-8 byte"))
        << doc.error();
}

// A hostile document nested a million deep must fail cleanly, not exhaust the stack.
TEST(ReadJsonDepth, LimitIsExact) {
    // depth opening brackets followed by as many closing ones, so the innermost array sits at
    // nesting depth depth.
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // Exactly kMaxJsonDepth levels are accepted and one more is refused, and the message ties that
    // limit to 512.
    EXPECT_TRUE(read_json(nested(kMaxJsonDepth)).has_value());
    const auto too_deep = read_json(nested(kMaxJsonDepth + 1));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error(), "parse error: nesting deeper than 512 levels");
    // A million unclosed brackets must fail on depth without deep recursion, even though the text
    // never ends properly.
    EXPECT_FALSE(read_json(std::string(1'000'000, '[')).has_value());
    // The enclosing object adds one level, so objects count toward the same limit as arrays.
    EXPECT_FALSE(read_json("{\"a\":" + nested(kMaxJsonDepth) + "}").has_value());
}

// Integers are "an integer" whatever their sign, though read_json stores negative and non-negative
// ones as different types.
TEST(DescribeJsonType, EveryKind) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null"},
        {"true", "a boolean"},
        {"-3", "an integer"},
        {"3", "an integer"},
        {"3.5", "a floating point number"},
        {"\"s\"", "a string"},
        {"[]", "a sequence"},
        {"{}", "a map"},
    };
    for (const auto& [text, description] : cases) {
        // value() throws if the text fails to parse, which fails the test.
        EXPECT_EQ(describe_json_type(read_json(text).value()), description) << text;
    }
}

TEST(JsonAccessors, NameWhatTheyFound) {
    const JsonValue doc =
        read_json(R"({"notes":null,"platforms":{"k":{}},"list":[1],"flag":false,"v":"1.0.0"})")
            .value();
    const auto& members = std::get<JsonValue::Object>(doc.value);
    const JsonValue& notes = members[0].value;
    const JsonValue& platforms = members[1].value;
    const JsonValue& list = members[2].value;
    const JsonValue& flag = members[3].value;
    const JsonValue& version = members[4].value;

    // Errors read "invalid type: expected X, found Y", with Y the describe_json_type wording for
    // what was there.
    EXPECT_EQ(as_string(platforms).error(), "invalid type: expected a string, found a map");
    EXPECT_EQ(as_string(list).error(), "invalid type: expected a string, found a sequence");
    // The optional second argument replaces the default "a string" in the expected part.
    EXPECT_EQ(as_string(flag, "a string or null").error(),
              "invalid type: expected a string or null, found a boolean");
    EXPECT_EQ(as_object(list).error(), "invalid type: expected a map, found a sequence");

    EXPECT_EQ(as_string(version).value(), "1.0.0");
    // as_object gives a pointer to the member list, hence the arrow.
    EXPECT_EQ(as_object(platforms).value()->size(), 1U);
    // is_null is true only for null; false is not null.
    EXPECT_TRUE(is_null(notes));
    EXPECT_FALSE(is_null(flag));
}

}  // namespace
}  // namespace brenvelt::formats
