/*
 * Checks the proxy helpers with table-driven cases: proxies_from_server_list turns a server list
 * into proxy URLs for one scheme, and bypasses_proxy matches a host against an exception list. Off
 * Windows, system_proxies_for is also checked against the https_proxy and no_proxy variables. Each
 * table row names its test instance, so the names must be unique and made only of letters and
 * digits.
 */
#include "os/proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brenvelt::os {
namespace {

// One row: the server list text, the scheme asked for, and the proxy URLs expected in order.
struct ServerListCase {
    const char* name;
    const char* servers;
    const char* scheme;
    std::vector<std::string> expected;
};

const ServerListCase kServerLists[] = {
    {"OneServerForEveryScheme", "proxy.shop:3128", "https", {"http://proxy.shop:3128"}},
    {"MissingPortIsWindowsDefault", "proxy.shop", "https", {"http://proxy.shop:80"}},
    {"SchemeEntryWins", "http=a:80;https=b:8080;c:1", "https", {"http://b:8080"}},
    {"SchemeLetterCase", "HTTPS=b:8080", "https", {"http://b:8080"}},
    {"OtherSchemesOnlyMeanDirect", "http=a:80;ftp=f:21", "https", {"direct://"}},
    {"SocksWhenNothingElse", "http=a:80;socks=s:1080", "https", {"socks4a://s:1080"}},
    {"SocksWithoutPort", "socks=s", "https", {"socks4a://s:1080"}},
    {"ListInOrder", "a:1; b:2  c:3", "https", {"http://a:1", "http://b:2", "http://c:3"}},
    {"WrittenWithScheme", "https=http://b:8080/", "https", {"http://b:8080"}},
    {"HttpsProxy", "https://tls.proxy", "https", {"https://tls.proxy:443"}},
    {"Ipv6", "[::1]:8080;[::2]", "https", {"http://[::1]:8080", "http://[::2]:80"}},
    {"EmptyEntryIgnored", "https=;a:1", "https", {"http://a:1"}},
    {"Empty", "", "https", {"direct://"}},
};

class ServerList : public ::testing::TestWithParam<ServerListCase> {};

TEST_P(ServerList, GivesTheProxiesForTheScheme) {
    const auto& c = GetParam();
    EXPECT_EQ(proxies_from_server_list(c.servers, c.scheme), c.expected);
}

// The name generator returns the row's name, which gtest requires to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Proxy, ServerList, ::testing::ValuesIn(kServerLists),
                         [](const auto& info) { return std::string(info.param.name); });

// One row: the exception list, the host being looked up, and whether that host should skip the
// proxy.
struct BypassCase {
    const char* name;
    const char* exceptions;
    const char* host;
    bool bypassed;
};

const BypassCase kBypasses[] = {
    {"ExactHost", "brenvelt.test", "brenvelt.test", true},
    {"LetterCase", "Brenvelt.TEST", "brenvelt.test", true},
    {"OtherHost", "brenvelt.test", "kassa.brenvelt.test", false},
    {"WildcardSubdomain", "*.brenvelt.test", "kassa.brenvelt.test", true},
    {"WildcardNotTheDomainItself", "*.brenvelt.test", "brenvelt.test", false},
    {"WildcardInTheMiddle", "10.*.1", "10.20.30.1", true},
    {"QuestionMark", "host?.shop", "host7.shop", true},
    {"SecondOfSeveral", "a.test; b.test,c.test", "c.test", true},
    {"LocalMeansNoDot", "<local>", "till", true},
    {"LocalNotADottedName", "<local>", "brenvelt.test", false},
    {"LocalNotAnIpv6Address", "<local>", "[::1]", false},
    {"EntryWithScheme", "https://brenvelt.test", "brenvelt.test", true},
    {"Ipv6Literal", "::1", "[::1]", true},
    {"NoPartialMatch", "brenvelt", "brenvelt.test", false},
    {"Empty", "", "brenvelt.test", false},
    {"StarMatchesAll", "*", "anything.test", true},
};

class Bypass : public ::testing::TestWithParam<BypassCase> {};

TEST_P(Bypass, MatchesHostsOfTheExceptions) {
    const auto& c = GetParam();
    EXPECT_EQ(bypasses_proxy(c.exceptions, c.host), c.bypassed);
}

INSTANTIATE_TEST_SUITE_P(Proxy, Bypass, ::testing::ValuesIn(kBypasses),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// On Linux the setting comes through libproxy, which reads the session's environment when the
// desktop keeps none; the web view's network stack asks the same library.
TEST(SystemProxies, FollowTheEnvironmentWithItsExceptions) {
    // The last argument 1 replaces any value already in the process environment.
    setenv("https_proxy", "http://127.0.0.1:3128", 1);
    setenv("no_proxy", "kassa.brenvelt.test", 1);
    EXPECT_EQ(system_proxies_for("https://brenvelt.test/download/files/version.json"),
              (std::vector<std::string>{"http://127.0.0.1:3128"}));
    EXPECT_EQ(system_proxies_for("https://kassa.brenvelt.test/pos"),
              (std::vector<std::string>{"direct://"}));
    // EXPECT rather than ASSERT above lets these unsets run even after a failure, so later tests
    // do not inherit the variables; the next check then expects a direct connection.
    unsetenv("https_proxy");
    unsetenv("no_proxy");
    EXPECT_EQ(system_proxies_for("https://brenvelt.test/"),
              (std::vector<std::string>{"direct://"}));
}
#endif

}  // namespace
}  // namespace brenvelt::os
