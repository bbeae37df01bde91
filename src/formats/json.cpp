/*
 * Reads JSON text into a JsonValue tree, writes nlohmann::json values as compact text, and
 * supplies helpers that word decoding errors. read_json drives the library's event parser with a
 * TreeBuilder, which places each value into the innermost open container, enforces the nesting
 * limit and turns parse errors into line-and-column messages. After the parse, refuse_nul rejects
 * embedded NUL bytes, and result hands back either the tree or the first error. The remaining
 * helpers build fixed error texts and unwrap values of an expected kind.
 */
#include "formats/json.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace brenvelt::formats {
namespace {

// Builds the tree from the parser's events. The parser walks without recursion; the open
// containers are kept here as a path from the root.
class TreeBuilder {
  public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    explicit TreeBuilder(std::string_view text) : text_(text) {}

    bool null() { return add(JsonValue{nullptr}); }
    bool boolean(bool value) { return add(JsonValue{value}); }
    // Non-negative integers always become uint64, so 5 reads the same whether the library reports
    // it as signed or unsigned; only negatives stay int64.
    bool number_integer(number_integer_t value) {
        if (value >= 0) {
            return add(JsonValue{static_cast<std::uint64_t>(value)});
        }
        return add(JsonValue{static_cast<std::int64_t>(value)});
    }
    bool number_unsigned(number_unsigned_t value) {
        return add(JsonValue{static_cast<std::uint64_t>(value)});
    }
    bool number_float(number_float_t value, const string_t& /*text*/) {
        return add(JsonValue{static_cast<double>(value)});
    }
    bool string(string_t& value) { return add(JsonValue{std::move(value)}); }
    bool binary(binary_t& /*value*/) { return false; }  // not produced by the text parser

    bool start_object(std::size_t /*size*/) { return open(JsonValue{JsonValue::Object{}}); }
    // The name is held until the next value event, when place pairs it with that value.
    bool key(string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(JsonValue{JsonValue::Array{}}); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string& /*last_token*/,
                     const nlohmann::json::exception& error) {
        // Kept as a 0-based byte offset so that refuse_nul can tell whether this error lies before
        // the first NUL.
        error_offset_ = position == 0 ? 0 : position - 1;
        error_ = describe_error(position, error.what());
        return false;
    }

    // The library's lexer takes a NUL byte outside a string for the end of the input, so
    // "1\0x" would read as 1. A NUL is never valid JSON: unless the parse already failed
    // before it, the first NUL is the error.
    void refuse_nul() {
        const std::size_t nul = text_.find('\0');
        if (nul == std::string_view::npos || (!error_.empty() && error_offset_ < nul)) {
            return;
        }
        error_ = describe_error(nul + 1, "syntax error - invalid character NUL");
        // Drops the tree so that no value read from text cut short at the NUL survives alongside
        // the error.
        root_.reset();
    }

    // Moves out either the error or the tree, so it may only be called once, on an rvalue. An
    // error wins over any partial tree; with neither, the parse produced no value.
    std::expected<JsonValue, std::string> result() && {
        if (!error_.empty()) {
            return std::unexpected(std::move(error_));
        }
        if (!root_) {
            return std::unexpected(std::string("parse error: no JSON value"));
        }
        return std::move(*root_);
    }

  private:
    // Puts `value` where the document is at, and returns where it now lives.
    JsonValue* place(JsonValue&& value) {
        // The first value placed while nothing is open becomes the root.
        if (path_.empty()) {
            root_ = std::move(value);
            return &*root_;
        }
        // Only the innermost open container ever grows, and its ancestors do not grow while it is
        // open. The pointers held in path_ therefore stay valid even though the vectors may
        // reallocate.
        auto& container = path_.back()->value;
        if (auto* array = std::get_if<JsonValue::Array>(&container)) {
            array->push_back(std::move(value));
            return &array->back();
        }
        auto& object = std::get<JsonValue::Object>(container);
        // Members are appended and never merged, so a repeated name stays as a second member, in
        // document order.
        object.push_back(JsonMember{std::move(key_), std::move(value)});
        // Reset because a moved-from string is left in an unspecified state.
        key_.clear();
        return &object.back().value;
    }

    bool add(JsonValue&& value) {
        place(std::move(value));
        return true;
    }

    bool open(JsonValue&& container) {
        // path_ holds exactly the open containers, so its size is the depth. The 513th nested
        // array or object is refused, and returning false ends the parse with this message.
        if (path_.size() >= kMaxJsonDepth) {
            error_ =
                "parse error: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        // The container is first placed in its parent; its new address then becomes the innermost
        // open container.
        path_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        // The parser only emits an end event after the matching start, so there is always a
        // container to pop.
        path_.pop_back();
        return true;
    }

    // The library's text carries a "[json.exception...] " tag and, for syntax errors only, a
    // position; every error here gets the same form with the position worked out from the
    // byte offset.
    std::string describe_error(std::size_t position, std::string_view what) const {
        // Strips the bracketed library tag first. For parse errors it also strips everything up to
        // the first ": ", dropping the library's own position so that only the bare reason
        // remains.
        if (what.starts_with("[json.exception.")) {
            if (const auto end = what.find("] "); end != std::string_view::npos) {
                what.remove_prefix(end + 2);
            }
        }
        if (what.starts_with("parse error")) {
            if (const auto colon = what.find(": "); colon != std::string_view::npos) {
                what.remove_prefix(colon + 2);
            }
        }
        // `position` counts the bytes read, the offending one included.
        const std::size_t offset = std::min(position == 0 ? 0 : position - 1, text_.size());
        const std::string_view before = text_.substr(0, offset);
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (before[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return "parse error at line " + std::to_string(line) + ", column " +
               std::to_string(offset - line_start + 1) + ": " + std::string(what);
    }

    std::string_view text_;
    std::optional<JsonValue> root_;
    std::vector<JsonValue*> path_;
    std::string key_;
    std::string error_;
    // 0-based offset of the library's reported error; only refuse_nul reads it.
    std::size_t error_offset_ = 0;
};

// Both integer kinds get the same name, so messages do not show which one the reader chose.
struct TypeName {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool) const { return "a boolean"; }
    std::string operator()(std::int64_t) const { return "an integer"; }
    std::string operator()(std::uint64_t) const { return "an integer"; }
    std::string operator()(double) const { return "a floating point number"; }
    std::string operator()(const std::string&) const { return "a string"; }
    std::string operator()(const JsonValue::Array&) const { return "a sequence"; }
    std::string operator()(const JsonValue::Object&) const { return "a map"; }
};

}  // namespace

std::string to_compact_json(const nlohmann::json& value) {
    try {
        // Indent -1 means no whitespace at all, false leaves non-ASCII text unescaped, and the
        // replace handler writes invalid UTF-8 as U+FFFD instead of throwing.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Only an allocation failure gets here; "null" is still a valid document.
        return "null";
    }
}

std::expected<JsonValue, std::string> read_json(std::string_view text) {
    TreeBuilder builder(text);
    try {
        // Syntax errors arrive through the builder's parse_error and leave their message there;
        // only something thrown past the builder reaches the catch.
        nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& error) {
        return std::unexpected(std::string("parse error: ") + error.what());
    }
    // Must run after the parse, since it compares the first NUL with the offset at which the parse
    // failed.
    builder.refuse_nul();
    return std::move(builder).result();
}

std::string describe_json_type(const JsonValue& value) {
    return std::visit(TypeName{}, value.value);
}

std::string missing_field(std::string_view name) {
    return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
    return "duplicate field `" + std::string(name) + "`";
}

std::string invalid_type(std::string_view expected, const JsonValue& found) {
    return "invalid type: expected " + std::string(expected) + ", found " +
           describe_json_type(found);
}

bool is_null(const JsonValue& value) {
    return std::holds_alternative<std::nullptr_t>(value.value);
}

std::expected<std::string_view, std::string> as_string(const JsonValue& value,
                                                       std::string_view expected) {
    if (const auto* text = std::get_if<std::string>(&value.value)) {
        return std::string_view(*text);
    }
    return std::unexpected(invalid_type(expected, value));
}

std::expected<const JsonValue::Object*, std::string> as_object(const JsonValue& value,
                                                               std::string_view expected) {
    if (const auto* object = std::get_if<JsonValue::Object>(&value.value)) {
        return object;
    }
    return std::unexpected(invalid_type(expected, value));
}

}  // namespace brenvelt::formats
