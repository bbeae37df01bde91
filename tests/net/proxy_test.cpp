/*
 * Tests how the HTTP client picks up the system proxy setting. proxy_setting turns the system's
 * list of proxy URLs into what libcurl is told, and SystemProxySetting puts a real setting in
 * place for its lifetime: on Windows in the current user's registry values, elsewhere in the
 * https_proxy and no_proxy environment variables. Each proxy test makes its requests in an inner
 * scope while a setting is in place, then, once it is removed, reads the server's proxy log, a
 * JSON array of the connections that passed its proxy, to see which requests went through it.
 */
#include "net/proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "test_server.hpp"

namespace brenvelt::net {
namespace {

using brenvelt::test_support::ScenarioServer;

constexpr const char* kAgent = "brenvelt-kassa-updater/test";

TEST(ProxySetting, WhatLibcurlIsToldForTheSystemsAnswer) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> proxies;
        std::optional<std::string> setting;
    };
    const Case cases[] = {
        {"no setting leaves libcurl's defaults", std::nullopt, std::nullopt},
        {"direct", std::vector<std::string>{"direct://"}, ""},
        {"first of several", std::vector<std::string>{"http://a:1", "direct://"}, "http://a:1"},
        {"socks of either version", std::vector<std::string>{"socks://s:1080"}, "socks5://s:1080"},
        {"socks 4", std::vector<std::string>{"socks4://s:1080"}, "socks4://s:1080"},
        {"an unknown kind is passed over", std::vector<std::string>{"ftp://f:21", "http://b:2"},
         "http://b:2"},
        {"nothing usable", std::vector<std::string>{"pac+http://wpad/wpad.dat"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proxy_setting(c.proxies), c.setting) << c.name;
    }
}

#ifdef _WIN32
// The current user's proxy setting as Windows keeps it: the connection settings that WinHTTP
// reads (a version, a counter, flags, then the server list and the exceptions as counted
// strings), and the plain values beside them.
class SystemProxySetting {
  public:
    SystemProxySetting(const std::string& proxy, const std::string& exceptions) {
        const std::string server = proxy.substr(proxy.find("://") + 3);
        std::string blob;
        // Each 32-bit field is appended as its raw four bytes in the machine's own byte order.
        const auto put = [&blob](std::uint32_t value) {
            blob.append(reinterpret_cast<const char*>(&value), sizeof value);
        };
        put(0x46);
        put(1);
        put(0x3);  // a direct connection or the proxy; no script, no detection
        // Server and exceptions follow as counted strings: a 32-bit length, then the bytes with no
        // terminator.
        put(static_cast<std::uint32_t>(server.size()));
        blob += server;
        put(static_cast<std::uint32_t>(exceptions.size()));
        blob += exceptions;
        put(0);  // no script address
        blob.append(32, '\0');
        // Keys are opened or created with full access so the values can be written now and deleted
        // in the destructor.
        RegCreateKeyExW(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &settings_, nullptr);
        RegCreateKeyExW(settings_, L"Connections", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &connections_, nullptr);
        RegSetValueExW(connections_, L"DefaultConnectionSettings", 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size()));
        const DWORD enable = 1;
        RegSetValueExW(settings_, L"ProxyEnable", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&enable), sizeof enable);
        set_text(L"ProxyServer", server);
        set_text(L"ProxyOverride", exceptions);
    }
    // Removes the four written values and closes both keys, so the setting lasts only as long as
    // the object; the keys themselves stay.
    ~SystemProxySetting() {
        RegDeleteValueW(connections_, L"DefaultConnectionSettings");
        RegDeleteValueW(settings_, L"ProxyEnable");
        RegDeleteValueW(settings_, L"ProxyServer");
        RegDeleteValueW(settings_, L"ProxyOverride");
        RegCloseKey(connections_);
        RegCloseKey(settings_);
    }
    // Copying is deleted so two objects never close the same key handles or remove the setting
    // twice.
    SystemProxySetting(const SystemProxySetting&) = delete;
    SystemProxySetting& operator=(const SystemProxySetting&) = delete;

  private:
    static constexpr const wchar_t* kSettings =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    void set_text(const wchar_t* name, const std::string& text) {
        // Widened character by character, which maps only ASCII text correctly.
        const std::wstring wide(text.begin(), text.end());
        RegSetValueExW(settings_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    }
    HKEY settings_ = nullptr;
    HKEY connections_ = nullptr;
};
#else
// The proxy setting a Linux desktop session hands its programs: the environment.
class SystemProxySetting {
  public:
    SystemProxySetting(const std::string& proxy, const std::string& exceptions) {
        // Overwrite is 1, so a value already in the environment is replaced; the destructor unsets
        // both rather than restoring any earlier value.
        setenv("https_proxy", proxy.c_str(), 1);
        setenv("no_proxy", exceptions.c_str(), 1);
    }
    ~SystemProxySetting() {
        unsetenv("https_proxy");
        unsetenv("no_proxy");
    }
    SystemProxySetting(const SystemProxySetting&) = delete;
    SystemProxySetting& operator=(const SystemProxySetting&) = delete;
};
#endif

// Plain GET that reads the whole body, appending it to body when one is given and discarding it
// otherwise.
std::expected<Outcome, HttpError> fetch(const std::string& url, std::string* body = nullptr) {
    return get(
        Request{url, {}, kAgent}, [](const ResponseHead&) { return Next::Continue; },
        [body](std::span<const std::uint8_t> piece) {
            if (body != nullptr) {
                body->append(reinterpret_cast<const char*>(piece.data()), piece.size());
            }
            return Next::Continue;
        });
}

// What passed the proxy, asked for with no proxy setting in place.
nlohmann::json proxy_log(const ScenarioServer& server) {
    std::string body;
    const auto fetched = fetch(server.https("/proxy-log"), &body);
    EXPECT_TRUE(fetched) << fetched.error().text();
    return nlohmann::json::parse(body);
}

class SystemProxy : public ::testing::Test {
  protected:
    // The host and port the proxy is expected to record for a tunnelled request to the HTTPS side.
    std::string target() const { return "127.0.0.1:" + std::to_string(server.https_port()); }
    ScenarioServer server;
};

TEST_F(SystemProxy, RequestsGoThroughTheProxyTheSettingNames) {
    {
        SystemProxySetting setting(server.proxy(), "other.test");
        std::string body;
        const auto fetched = fetch(server.https("/bytes/3000"), &body);
        ASSERT_TRUE(fetched) << fetched.error().text();
        EXPECT_EQ(fetched->head.status, 200);
        EXPECT_EQ(body.size(), 3000u);
    }
    // The log must hold exactly one entry, whose target is the HTTPS server and which carries the
    // client's user agent; the setting's scope ends first so the log request itself goes direct.
    EXPECT_EQ(proxy_log(server), nlohmann::json::parse(R"([{"target":")" + target() +
                                                       R"(","user-agent":")" + kAgent + R"("}])"));
}

TEST_F(SystemProxy, AHostInTheExceptionsGoesDirect) {
    {
        SystemProxySetting setting(server.proxy(), "127.0.0.1");
        const auto fetched = fetch(server.https("/status/200"));
        ASSERT_TRUE(fetched) << fetched.error().text();
        EXPECT_EQ(fetched->head.status, 200);
    }
    // An empty array shows the excepted host was never sent through the proxy.
    EXPECT_EQ(proxy_log(server), nlohmann::json::array());
}

TEST_F(SystemProxy, ADeadProxyIsASendingErrorAndTheNextRequestPassesOnceItIsBack) {
    const std::string url = server.https("/status/200");
    {
        // A proxy address on an unused port, so connecting to the proxy fails.
        SystemProxySetting dead(
            "http://127.0.0.1:" + std::to_string(brenvelt::test_support::unused_port()),
            "other.test");
        const auto fetched = fetch(url);
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().text(), "error sending request for url (" + url + ")");
    }
    {
        SystemProxySetting fixed(server.proxy(), "other.test");
        const auto fetched = fetch(url);
        ASSERT_TRUE(fetched) << fetched.error().text();
    }
    // Only the request through the working proxy is logged, and it succeeded, so the earlier
    // failure does not carry over to the next request.
    EXPECT_EQ(proxy_log(server).size(), 1u);
}

TEST(SystemProxyRefusing, AProxyThatRefusesIsASendingError) {
    brenvelt::test_support::TempDir root;
    // This server's proxy is started so that it refuses requests.
    ScenarioServer server(root.path(), {"--proxy-refuses"});
    const std::string url = server.https("/status/200");
    {
        SystemProxySetting setting(server.proxy(), "other.test");
        const auto fetched = fetch(url);
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().text(), "error sending request for url (" + url + ")");
    }
    // The refused attempt still appears in the log, showing the request did reach the proxy.
    EXPECT_EQ(proxy_log(server).size(), 1u);
}

}  // namespace
}  // namespace brenvelt::net
