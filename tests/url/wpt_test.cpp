// The web-platform-tests URL data, one named test per case.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace brenvelt::url {
namespace {

using nlohmann::json;

// Inputs of urltestdata.json that we knowingly get wrong. A listed case that starts to pass
// fails its test, so that this list only ever shrinks.
const std::set<std::string>& known_url_gaps() {
    static const std::set<std::string> gaps = {};
    return gaps;
}

// Inputs of toascii.json that we knowingly get wrong.
const std::set<std::string>& known_toascii_gaps() {
    static const std::set<std::string> gaps = {
        // Our tables are Unicode 15.0 (Debian 12's ICU), with the later mappings of a few
        // capitals and ideographs added. Since 15.1 U+180E and U+206B are ignored; 15.0
        // disallows them.
        "look\u180Eout.net",
        "look\u206Bout.net",
    };
    return gaps;
}

// Inputs of IdnaTestV2.json that we knowingly get wrong, all for the Unicode version of our
// tables (15.0, see above).
const std::set<std::string>& known_idna_gaps() {
    static const std::set<std::string> gaps = {
        // Ignored since Unicode 15.1, disallowed in 15.0: the Hangul fillers U+115F, U+1160 and
        // U+FFA0, the Khmer vowel U+17B4 and the musical format character U+1D175.
        "\u06B9\uFF0E\u1873\u115F",
        "\u06B9.\u1873\u115F",
        "\U0001F57C\uFF0E\uFFA0",
        "\U0001F57C.\u1160",
        "\u17B4.\uCB87-",
        "\u17B4.\u110D\u1170\u11AE-",
        "\U0001D175\u30029\U0001E008\u4B3A1.",
        // Ideographs assigned after Unicode 15.0 (U+32931, U+32B9A).
        "\U0003293120.\u97F3.\uA8661.",
        "\U00032B9A9\uA369\u17D3.ss",
        "\U00032B9A9\uA369\u17D3.SS",
    };
    return gaps;
}

// A lone surrogate escape ("\\ud900") becomes U+FFFD, as a browser's string conversion makes it;
// the JSON reader refuses lone surrogates, and IdnaTestV2.json has two.
std::string replace_lone_surrogates(std::string text) {
    const auto surrogate_at = [&](std::size_t i, char low, char high) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u' ||
            (text[i + 2] != 'd' && text[i + 2] != 'D')) {
            return false;
        }
        const char c = static_cast<char>(text[i + 3] | 0x20);
        return c >= low && c <= high;
    };
    for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            ++i;  // an escaped backslash, not the start of an escape
            continue;
        }
        if (surrogate_at(i, '8', 'b') && surrogate_at(i + 6, 'c', 'f')) {
            i += 11;  // a proper pair
        } else if (surrogate_at(i, '8', 'b') || surrogate_at(i, 'c', 'f')) {
            text.replace(i, 6, "\\ufffd");
            i += 5;
        }
    }
    return text;
}

json load(const std::string& file) {
    std::ifstream in(std::string(BRENVELT_WPT_DIR) + "/" + file, std::ios::binary);
    if (!in) {
        return json();
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return json::parse(replace_lone_surrogates(text), nullptr, false);
}

// Test names may hold only letters, digits and "_": the index keeps them unique, the input
// keeps them readable.
std::string case_name(std::size_t index, const std::string& input) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "i%04zu", index);
    std::string name = prefix;
    bool underscore = false;
    for (char c : input) {
        if (name.size() >= 5 + 28) {
            break;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            if (!underscore) {
                name += '_';
            }
            name += c;
            underscore = true;
        } else {
            underscore = false;
        }
    }
    return name;
}

// One case of a data file: its place among the file's cases, and the case itself (null when the
// file cannot be read, so that the test says so instead of silently running nothing).
struct DataCase {
    std::size_t index = 0;
    json data;
};

void PrintTo(const DataCase& c, std::ostream* os) {
    *os << (c.data.is_null() ? std::string("(no data)") : c.data.dump());
}

// The object entries of a data file, in order; the strings among them are comments.
std::vector<DataCase> cases_of(const std::string& file) {
    std::vector<DataCase> cases;
    const auto all = load(file);
    if (!all.is_array()) {
        return {DataCase{}};
    }
    for (const auto& entry : all) {
        if (entry.is_object()) {
            cases.push_back({cases.size(), entry});
        }
    }
    return cases;
}

std::string name_of(const ::testing::TestParamInfo<DataCase>& info) {
    if (info.param.data.is_null()) {
        return "missing_data";
    }
    return case_name(info.param.index, info.param.data.at("input").get<std::string>());
}

class UrlTestData : public ::testing::TestWithParam<DataCase> {};

// Runs one case and returns what went wrong, empty when it passed.
std::vector<std::string> check_url_case(const json& data) {
    std::vector<std::string> problems;
    const std::string input = data.at("input");
    std::optional<Url> base;
    if (data.at("base").is_string()) {
        auto parsed = parse(data.at("base").get<std::string>());
        if (!parsed) {
            return {"base does not parse: " + parsed.error()};
        }
        base = *parsed;
    }
    const auto result = parse(input, base ? &*base : nullptr);
    if (data.value("failure", false)) {
        if (result) {
            problems.push_back("parsed, expected failure: " + result->href());
        }
        // "relativeTo" marks inputs that fail only for want of a base; against a base of that
        // kind they may parse, so there is nothing more to check here.
        return problems;
    }
    if (!result) {
        return {"failed: " + result.error()};
    }
    const auto expect = [&](const char* what, std::string_view got) {
        if (data.contains(what) && data.at(what).get<std::string>() != got) {
            problems.push_back(std::string(what) + ": got \"" + std::string(got) +
                               "\", expected \"" + data.at(what).get<std::string>() + "\"");
        }
    };
    const auto& u = *result;
    expect("href", u.href());
    expect("protocol", std::string(u.scheme()) + ":");
    expect("username", u.username());
    expect("password", u.password());
    expect("host", u.host_and_port());
    expect("hostname", u.hostname());
    expect("port", u.port() ? std::to_string(*u.port()) : "");
    expect("pathname", u.pathname());
    expect("search", u.search());
    expect("hash", u.hash());
    expect("origin", u.origin());
    // The serialization reads back as itself.
    const auto again = parse(u.href());
    if (!again) {
        problems.push_back("href does not parse again: " + again.error());
    } else if (again->href() != u.href()) {
        problems.push_back("href changes on a second parse: " + again->href());
    }
    return problems;
}

TEST_P(UrlTestData, MatchesExpectation) {
    const auto& param = GetParam();
    ASSERT_FALSE(param.data.is_null()) << "cannot read " BRENVELT_WPT_DIR "/urltestdata.json";
    const auto problems = check_url_case(param.data);
    const std::string input = param.data.at("input");
    if (known_url_gaps().contains(input)) {
        EXPECT_FALSE(problems.empty()) << "known gap now passes; take it off the list";
        return;
    }
    for (const auto& p : problems) {
        ADD_FAILURE() << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(cases_of("urltestdata.json")),
                         name_of);

// toascii.json and IdnaTestV2.json: host parsing alone, read as the host of an https URL. An
// output of null means the URL must not parse.
std::string check_host_case(const json& data) {
    const auto result = parse("https://" + data.at("input").get<std::string>() + "/x");
    if (data.at("output").is_null()) {
        return result ? "parsed, expected failure: " + std::string(result->hostname()) : "";
    }
    if (!result) {
        return "failed: " + result.error();
    }
    if (result->hostname() != data.at("output").get<std::string>()) {
        return "got " + std::string(result->hostname());
    }
    return "";
}

void expect_host_case(const DataCase& param, const char* file,
                      const std::set<std::string>& known_gaps) {
    ASSERT_FALSE(param.data.is_null()) << "cannot read " BRENVELT_WPT_DIR "/" << file;
    const std::string problem = check_host_case(param.data);
    if (known_gaps.contains(param.data.at("input").get<std::string>())) {
        EXPECT_FALSE(problem.empty()) << "known gap now passes; take it off the list";
        return;
    }
    EXPECT_TRUE(problem.empty()) << problem;
}

class ToAsciiData : public ::testing::TestWithParam<DataCase> {};

TEST_P(ToAsciiData, MatchesExpectation) {
    expect_host_case(GetParam(), "toascii.json", known_toascii_gaps());
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, ::testing::ValuesIn(cases_of("toascii.json")), name_of);

class IdnaTestData : public ::testing::TestWithParam<DataCase> {};

TEST_P(IdnaTestData, MatchesExpectation) {
    const auto& param = GetParam();
    if (!param.data.is_null() && param.data.at("input").get<std::string>().empty()) {
        GTEST_SKIP() << "an empty domain is no host of a URL";
    }
    expect_host_case(param, "IdnaTestV2.json", known_idna_gaps());
}

INSTANTIATE_TEST_SUITE_P(Wpt, IdnaTestData, ::testing::ValuesIn(cases_of("IdnaTestV2.json")),
                         name_of);

// urlencoded-parser-data.json: name and value pairs.
class FormUrlencodedData : public ::testing::TestWithParam<DataCase> {};

TEST_P(FormUrlencodedData, MatchesExpectation) {
    const auto& param = GetParam();
    ASSERT_FALSE(param.data.is_null()) << "cannot read urlencoded-parser-data.json";
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& pair : param.data.at("output")) {
        expected.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    EXPECT_EQ(parse_form_urlencoded(param.data.at("input").get<std::string>()), expected);
}

INSTANTIATE_TEST_SUITE_P(Wpt, FormUrlencodedData,
                         ::testing::ValuesIn(cases_of("urlencoded-parser-data.json")), name_of);

// percent-encoding.json: only its UTF-8 column applies to us; query and fragment carry the
// input, as the data's own harness does.
TEST(PercentEncodingData, Utf8Column) {
    const auto all = load("percent-encoding.json");
    ASSERT_TRUE(all.is_array()) << "cannot read percent-encoding.json";
    for (const auto& entry : all) {
        if (!entry.is_object()) {
            continue;
        }
        const std::string input = entry.at("input");
        const std::string output = entry.at("output").at("utf-8");
        SCOPED_TRACE(input);
        const auto u = parse("https://doesnotmatter.invalid/?" + input + "#" + input);
        ASSERT_TRUE(u) << u.error();
        EXPECT_EQ(u->search(), "?" + output);
        EXPECT_EQ(u->hash(), "#" + output);
    }
}

}  // namespace
}  // namespace brenvelt::url
