// The web-platform-tests URL data, one named test per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

// Inputs of toascii.json that we knowingly get wrong, all for libidn2 (2.3.3) reasons.
const std::set<std::string>& known_toascii_gaps() {
    static const std::set<std::string> gaps = {
        // libidn2 always applies the IDNA2008 hyphen rules ("--" at positions 3 and 4, no
        // leading or trailing "-"); hosts in URLs are read with those checks off.
        "a\u2020--",
        "-\u2020",
        // libidn2 always limits a label to 63 bytes; hosts in URLs have no length limit.
        "x01234567890123456789012345678901234567890123456789012345678901\u2020",
        // libidn2's mapping table predates Unicode 15.1: there these code points became
        // ignored (U+180E, U+206B) or mapped (U+04C0, U+2F868, U+2183); libidn2 rejects them.
        "look\u180Eout.net",
        "look\u206Bout.net",
        "\u04C0.com",
        "\U0002F868.com",
        "\u2183.com",
    };
    return gaps;
}

json load(const std::string& file) {
    std::ifstream in(std::string(BRENVELT_WPT_DIR) + "/" + file, std::ios::binary);
    if (!in) {
        return json();
    }
    // Lone surrogates would make the reader throw; the data we use has none.
    return json::parse(in, nullptr, false);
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

struct UrlCase {
    std::size_t index = 0;
    json data;  // null when the file could not be read
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << (c.data.is_null() ? std::string("(no data)") : c.data.dump());
}

std::vector<UrlCase> url_cases() {
    std::vector<UrlCase> cases;
    const auto all = load("urltestdata.json");
    if (!all.is_array()) {
        return {UrlCase{}};
    }
    for (const auto& entry : all) {
        if (entry.is_object()) {
            cases.push_back({cases.size(), entry});
        }
    }
    return cases;
}

class UrlTestData : public ::testing::TestWithParam<UrlCase> {};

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
    const auto expect = [&](const char* what, const std::string& got) {
        if (data.contains(what) && data.at(what).get<std::string>() != got) {
            problems.push_back(std::string(what) + ": got \"" + got + "\", expected \"" +
                               data.at(what).get<std::string>() + "\"");
        }
    };
    const auto& u = *result;
    expect("href", u.href());
    expect("protocol", u.scheme + ":");
    expect("username", u.username);
    expect("password", u.password);
    expect("host", u.host_and_port());
    expect("hostname", u.hostname());
    expect("port", u.port ? std::to_string(*u.port) : "");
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

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(url_cases()),
                         [](const ::testing::TestParamInfo<UrlCase>& info) {
                             if (info.param.data.is_null()) {
                                 return std::string("missing_data");
                             }
                             return case_name(info.param.index,
                                              info.param.data.at("input").get<std::string>());
                         });

// toascii.json: host parsing alone, read as the host of an https URL.
struct AsciiCase {
    std::size_t index = 0;
    json data;
};

void PrintTo(const AsciiCase& c, std::ostream* os) {
    *os << (c.data.is_null() ? std::string("(no data)") : c.data.dump());
}

std::vector<AsciiCase> ascii_cases() {
    std::vector<AsciiCase> cases;
    const auto all = load("toascii.json");
    if (!all.is_array()) {
        return {AsciiCase{}};
    }
    for (const auto& entry : all) {
        if (entry.is_object()) {
            cases.push_back({cases.size(), entry});
        }
    }
    return cases;
}

class ToAsciiData : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(ToAsciiData, MatchesExpectation) {
    const auto& param = GetParam();
    ASSERT_FALSE(param.data.is_null()) << "cannot read " BRENVELT_WPT_DIR "/toascii.json";
    const std::string input = param.data.at("input");
    const auto result = parse("https://" + input + "/x");
    std::string problem;
    if (param.data.at("output").is_null()) {
        if (result) {
            problem = "parsed, expected failure: " + result->hostname();
        }
    } else if (!result) {
        problem = "failed: " + result.error();
    } else if (result->hostname() != param.data.at("output").get<std::string>()) {
        problem = "got " + result->hostname();
    }
    if (known_toascii_gaps().contains(input)) {
        EXPECT_FALSE(problem.empty()) << "known gap now passes; take it off the list";
        return;
    }
    EXPECT_TRUE(problem.empty()) << problem;
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, ::testing::ValuesIn(ascii_cases()),
                         [](const ::testing::TestParamInfo<AsciiCase>& info) {
                             if (info.param.data.is_null()) {
                                 return std::string("missing_data");
                             }
                             return case_name(info.param.index,
                                              info.param.data.at("input").get<std::string>());
                         });

// urlencoded-parser-data.json: name and value pairs.
struct FormCase {
    std::size_t index = 0;
    json data;
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << (c.data.is_null() ? std::string("(no data)") : c.data.dump());
}

std::vector<FormCase> form_cases() {
    std::vector<FormCase> cases;
    const auto all = load("urlencoded-parser-data.json");
    if (!all.is_array()) {
        return {FormCase{}};
    }
    for (const auto& entry : all) {
        if (entry.is_object()) {
            cases.push_back({cases.size(), entry});
        }
    }
    return cases;
}

class FormUrlencodedData : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormUrlencodedData, MatchesExpectation) {
    const auto& param = GetParam();
    ASSERT_FALSE(param.data.is_null()) << "cannot read urlencoded-parser-data.json";
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& pair : param.data.at("output")) {
        expected.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    EXPECT_EQ(parse_form_urlencoded(param.data.at("input").get<std::string>()), expected);
}

INSTANTIATE_TEST_SUITE_P(Wpt, FormUrlencodedData, ::testing::ValuesIn(form_cases()),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                             if (info.param.data.is_null()) {
                                 return std::string("missing_data");
                             }
                             return case_name(info.param.index,
                                              info.param.data.at("input").get<std::string>());
                         });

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
