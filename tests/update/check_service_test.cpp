// The update service and the check against an update endpoint on loopback.
#include <gtest/gtest.h>

#include "check_support.hpp"
#include "formats/json.hpp"
#include "formats/rfc3339.hpp"
#include "formats/semver.hpp"
#include "os/os.hpp"
#include "test_server.hpp"
#include "update/update_settings.hpp"
#include "url/url.hpp"

namespace brenvelt::update {
namespace {

using brenvelt::test_support::ScenarioServer;
using brenvelt::test_support::TempDir;
using brenvelt::test_support::write_file;
using test_support::make_service;
using test_support::settings_for;

// The exact text load_update_settings returns when any endpoint is not https.
constexpr const char* kInsecure =
    "The configured updater endpoint must use a secure protocol like `https`.";

// An empty list passes this check and is refused only when the service is created; a single http
// endpoint among https ones refuses the whole list, and so does ftp.
TEST(UpdateSettings, EveryEndpointMustBeHttps) {
    struct Case {
        std::vector<std::string> endpoints;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {{"https://brenvelt.test/download/files/version.json"}, {}},
        {{}, {}},
        {{"http://brenvelt.test/version.json"}, kInsecure},
        {{"https://a.test/v.json", "http://b.test/v.json"}, kInsecure},
        {{"ftp://brenvelt.test/v.json"}, kInsecure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoints.empty() ? "no endpoint" : c.endpoints.back());
        const auto checked = load_update_settings({.endpoints = c.endpoints, .pubkey = "x"});
        if (c.error) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            EXPECT_TRUE(checked) << checked.error();
        }
    }
}

TEST(UpdateSettings, UnreadableSettingsAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        config::UpdaterSettings settings;
        std::string error;
    };
    // The URL case expects url::parse's own error text unchanged, so the settings loader adds
    // nothing to it; the install mode must be one of the three names listed in the text, which is
    // compared exactly.
    const Case cases[] = {
        {"endpoint that is no URL",
         {.endpoints = {"not a url"}, .pubkey = "x"},
         url::parse("not a url").error()},
        {"install mode of another name",
         {.endpoints = {"https://a.test/"}, .pubkey = "x", .install_mode = "loud"},
         "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
    };
    for (const auto& c : cases) {
        const auto checked = load_update_settings(c.settings);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), c.error) << c.name;
    }
}

// read_update_settings reports errors through a text field, unlike load_update_settings's plain
// string; it maps "quiet" to InstallMode::Quiet and passes the public key, the arguments and the
// signed-version flag through.
TEST(UpdateSettings, ReadsInstallModeAndArguments) {
    auto read = read_update_settings({.endpoints = {"https://a.test/v.json"},
                                      .pubkey = "key",
                                      .install_mode = "quiet",
                                      .installer_args = {"/S", "/D=x"},
                                      .require_signed_version = true});
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->install_mode, InstallMode::Quiet);
    EXPECT_EQ(read->installer_args, (std::vector<std::string>{"/S", "/D=x"}));
    EXPECT_TRUE(read->require_signed_version);
    EXPECT_EQ(read->pubkey, "key");
}

TEST(UpdateService, WithoutEndpointsItCannotBeCreated) {
    // Settings with no endpoints at all pass the https check and are refused here instead, with
    // kind EmptyEndpoints.
    auto created = create_update_service(test_support::read_settings({.pubkey = "k"}), "0.2.1",
                                         test_support::test_config());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, UpdateErrorKind::EmptyEndpoints);
    EXPECT_EQ(created.error().text, "Updater does not have any endpoints set.");
}

// The running version is the text given to make_service and the executable arguments are the
// process's own; with these settings the install mode is Passive.
TEST(UpdateService, FillsItsFieldsFromSettingsConfigurationAndProcess) {
    const auto service =
        make_service(settings_for("https://brenvelt.test/download/files/version.json", "PK"));
    EXPECT_EQ(service.target, "windows");
    EXPECT_EQ(service.arch, "x86_64");
    EXPECT_EQ(service.bundle_type, "nsis");
    EXPECT_EQ(service.running_version_text, "0.2.1");
    EXPECT_EQ(service.app_name, "Brenvelt Касса");
    EXPECT_EQ(service.install_mode, InstallMode::Passive);
    EXPECT_EQ(service.executable_args, os::executable_arguments());

    // An empty bundle type becomes "unknown", which later restricts the manifest lookup to the
    // plain platform key.
    EXPECT_EQ(make_service(settings_for("https://a.test/"), "0.2.1", "").bundle_type, "unknown");
}

// Every occurrence of a placeholder is replaced, in path and query alike, and the version's "+" is
// percent-encoded as %2B in both places.
TEST(UpdateService, FillsThePlaceholdersOfAnEndpoint) {
    const auto service = make_service(settings_for("https://a.test/"), "0.2.1+build.5");
    auto endpoint = url::parse(
        "https://a.test/{{target}}/{{arch}}/"
        "{{current_version}}?b={{bundle_type}}&v={{current_version}}");
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(fill_endpoint_placeholders(*endpoint, service),
              "https://a.test/windows/x86_64/0.2.1%2Bbuild.5?b=nsis&v=0.2.1%2Bbuild.5");
}

// Manifests are written into a temporary folder that the scenario server offers under /files/.
class CheckTest : public ::testing::Test {
  protected:
    TempDir root;
    ScenarioServer server{root.path()};

    // Each call writes its manifest under a fresh name, m0.json, m1.json and so on, so a case can
    // never read an earlier case's file.
    std::expected<std::optional<UpdateRecord>, UpdateError> check(
        const std::string& manifest, std::string running = "0.2.1",
        std::string bundle_type = "nsis") {
        const std::string name = "m" + std::to_string(counter_++) + ".json";
        write_file(root / name, manifest);
        return check_for_update(make_service(settings_for(server.https("/files/" + name)),
                                             std::move(running), std::move(bundle_type)));
    }
    // Replaces the endpoint list of otherwise ordinary settings, so several URLs can be tried in
    // order.
    std::expected<std::optional<UpdateRecord>, UpdateError> check_endpoints(
        const std::vector<std::string>& endpoints) {
        config::UpdaterSettings settings = settings_for("https://unused.test/");
        settings.endpoints = endpoints;
        return check_for_update(make_service(settings));
    }

  private:
    int counter_ = 0;
};

// A 204 means no newer release and yields an empty result, not an error; any other failing status
// gives the same generic text; a body that is no JSON or is cut short gives a decoding error; and
// eleven redirects fail with a text naming /redirect/0.
TEST_F(CheckTest, EndpointAnswersDecideTheOutcome) {
    struct Case {
        std::string path;
        std::optional<std::string> error;  // nothing: no newer release
    };
    const std::string unreachable =
        "https://127.0.0.1:" + std::to_string(brenvelt::test_support::unused_port()) +
        "/version.json";
    const Case cases[] = {
        {server.https("/status/204"), std::nullopt},
        {server.https("/status/404"), "Could not fetch a valid release JSON from the remote"},
        {server.https("/status/500"), "Could not fetch a valid release JSON from the remote"},
        {server.https("/html"),
         "error decoding response body for url (" + server.https("/html") + ")"},
        {server.https("/bytes/300?cut=100"),
         "error decoding response body for url (" + server.https("/bytes/300?cut=100") + ")"},
        {unreachable, "error sending request for url (" + unreachable + ")"},
        {server.https("/redirect/11"),
         "error following redirect for url (" + server.https("/redirect/0") + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto checked = check_endpoints({c.path});
        if (c.error) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text, *c.error);
        } else {
            ASSERT_TRUE(checked) << checked.error().text;
            EXPECT_FALSE(*checked);
        }
    }
}

// The server echoes the request into the manifest: its Accept header comes back as the signature
// and its User-Agent at the end of the URL.
TEST_F(CheckTest, AsksForJsonWithTheUpdaterUserAgent) {
    auto checked = check_endpoints({server.https("/echo-manifest")});
    ASSERT_TRUE(checked) << checked.error().text;
    ASSERT_TRUE(*checked);
    EXPECT_EQ((*checked)->signature, "application/json");
    EXPECT_EQ((*checked)->download_url, "https://dl.test/" + updater_user_agent());
}

// An endpoint that fails does not end the check; the next one is asked. When every endpoint fails,
// a failing status later in the list does not replace the earlier error: the missing version and
// the send failure come back, not the 404 or 500 text.
TEST_F(CheckTest, LaterEndpointsAreTriedAndTheLastErrorIsKept) {
    write_file(root / "good.json",
               R"({"version":"0.3.0","url":"https://dl.test/p.exe","signature":"sig"})");
    write_file(root / "bad.json", R"({"notes":"no version"})");
    const std::string unreachable =
        "https://127.0.0.1:" + std::to_string(brenvelt::test_support::unused_port()) + "/v.json";

    auto recovered = check_endpoints({unreachable, server.https("/files/good.json")});
    ASSERT_TRUE(recovered) << recovered.error().text;
    ASSERT_TRUE(*recovered);
    EXPECT_EQ((*recovered)->download_url, "https://dl.test/p.exe");

    auto kept = check_endpoints({server.https("/files/bad.json"), server.https("/status/404")});
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().text, "missing field `version`");

    auto sending = check_endpoints({unreachable, server.https("/status/500")});
    ASSERT_FALSE(sending);
    EXPECT_EQ(sending.error().text, "error sending request for url (" + unreachable + ")");

    // A 204 ends the check at once; later endpoints are not asked.
    auto none = check_endpoints({server.https("/status/204"), server.https("/files/good.json")});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// These take the error text from the parser itself, so the expected texts follow the parsers
// instead of copying them.
std::string parser_text_of_url(const std::string& text) {
    return url::parse(text).error();
}
std::string parser_text_of_version(const std::string& text) {
    return formats::parse_version(text).error();
}
std::string parser_text_of_date(const std::string& text) {
    return formats::parse_rfc3339(text).error();
}

// Manifest reading, version order and entry selection, each case through a real check.
TEST_F(CheckTest, ManifestsAreReadAndTheEntryForThisComputerIsChosen) {
    // A platforms map with both the plain key and the nsis one, each pointing to a different file,
    // so the chosen URL shows which key won.
    const std::string both =
        R"("platforms":{"windows-x86_64":{"url":"https://dl.test/plain.zip","signature":"s1"},)"
        R"("windows-x86_64-nsis":{"url":"https://dl.test/setup.exe","signature":"s2"}})";
    // With the nsis bundle both keys are tried, the nsis one first, and the text lists them in
    // that order.
    const std::string fallback_both =
        R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)";
    // A case expects a release only when offered is set and an error only when error is set; with
    // neither, the check must succeed with nothing offered. By default version 0.2.1 is running
    // with the nsis bundle.
    struct Case {
        std::string name;
        std::string manifest;
        std::string running = "0.2.1";
        std::string bundle = "nsis";
        // offered: version and URL; otherwise nothing, or the error text
        std::optional<std::pair<std::string, std::string>> offered = {};
        // Type, version and URL errors are built from the format helpers and parsers above rather
        // than spelled out.
        std::optional<std::string> error = {};
    };
    // Keys must match exactly in case and architecture. Any number of leading v's is dropped, so
    // "vv0.3.0" offers 0.3.0, but "v0.3" fails with the parser's error for "0.3". A pre-release
    // ranks below its release and build metadata above none, so 0.2.1+2 is offered over 0.2.1. A
    // release that is not newer gives nothing even without a matching entry; platforms win over a
    // top-level url; null platforms means the single form.
    const std::vector<Case> cases = {
        {"both keys: nsis wins",
         R"({"version":"0.3.0",)" + both + "}",
         "0.2.1",
         "nsis",
         std::pair{"0.3.0", "https://dl.test/setup.exe"},
         {}},
        {"bundle unknown: plain key",
         R"({"version":"0.3.0",)" + both + "}",
         "0.2.1",
         "unknown",
         std::pair{"0.3.0", "https://dl.test/plain.zip"},
         {}},
        {"only the plain key",
         R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://dl.test/a.zip","signature":"s"}}})",
         "0.2.1",
         "nsis",
         std::pair{"0.3.0", "https://dl.test/a.zip"},
         {}},
        {"keys differing in case or arch",
         R"({"version":"0.3.0","platforms":{"Windows-x86_64":{"url":"https://dl.test/a","signature":"s"},"windows-x86":{"url":"https://dl.test/b","signature":"s"}}})",
         "0.2.1",
         "nsis",
         {},
         fallback_both},
        {"bundle unknown lists one key",
         R"({"version":"0.3.0","platforms":{"windows-x86_64-nsis":{"url":"https://dl.test/a","signature":"s"}}})",
         "0.2.1",
         "unknown",
         {},
         R"(None of the fallback platforms `["windows-x86_64"]` were found in the response `platforms` object)"},
        {"no leading v",
         R"({"version":"0.3.0","url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         std::pair{"0.3.0", "https://dl.test/p"},
         {}},
        {"one leading v",
         R"({"version":"v0.3.0","url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         std::pair{"0.3.0", "https://dl.test/p"},
         {}},
        {"two leading v",
         R"({"version":"vv0.3.0","url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         std::pair{"0.3.0", "https://dl.test/p"},
         {}},
        {"same version", R"({"version":"0.2.1","url":"https://dl.test/p","signature":"s"})"},
        {"older pre-release",
         R"({"version":"0.2.1-rc.1","url":"https://dl.test/p","signature":"s"})"},
        {"newer pre-release",
         R"({"version":"0.2.2-beta.1","url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         std::pair{"0.2.2-beta.1", "https://dl.test/p"},
         {}},
        {"build metadata ranks above none",
         R"({"version":"0.2.1+2","url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         std::pair{"0.2.1+2", "https://dl.test/p"},
         {}},
        {"older release", R"({"version":"0.1.9","url":"https://dl.test/p","signature":"s"})"},
        {"not newer, no entry either",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://dl.test/a","signature":"s"}}})"},
        {"url without signature",
         R"({"version":"0.3.0","url":"https://dl.test/p"})",
         "0.2.1",
         "nsis",
         {},
         "the `signature` field was not set on the updater response"},
        {"signature without url",
         R"({"version":"0.3.0","signature":"s","url":null})",
         "0.2.1",
         "nsis",
         {},
         "the `url` field was not set on the updater response"},
        {"platforms null is the single form",
         R"({"version":"0.3.0","platforms":null,"url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         std::pair{"0.3.0", "https://dl.test/p"},
         {}},
        {"platforms beat a top-level url",
         R"({"version":"0.3.0","url":"https://dl.test/top","signature":"top",)" + both + "}",
         "0.2.1",
         "nsis",
         std::pair{"0.3.0", "https://dl.test/setup.exe"},
         {}},
        {"pub_date month 13",
         R"({"version":"0.3.0","pub_date":"2026-13-01T00:00:00Z","url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         {},
         "invalid value for `pub_date`: " + parser_text_of_date("2026-13-01T00:00:00Z")},
        {"pub_date valid or null",
         R"({"version":"0.3.0","pub_date":"2026-12-01T10:00:00+03:00","notes":null,"url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         std::pair{"0.3.0", "https://dl.test/p"},
         {}},
        {"no version",
         R"({"url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         {},
         "missing field `version`"},
        {"version twice",
         R"({"version":"0.3.0","version":"0.4.0","url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         {},
         "duplicate field `version`"},
        {"unknown members repeat freely",
         R"({"x":1,"x":2,"version":"0.3.0","url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         std::pair{"0.3.0", "https://dl.test/p"},
         {}},
        {"version of the wrong type",
         R"({"version":3,"url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         {},
         formats::invalid_type("a string", formats::JsonValue{std::uint64_t{3}})},
        {"version that is no semantic version",
         R"({"version":"v0.3","url":"https://dl.test/p","signature":"s"})",
         "0.2.1",
         "nsis",
         {},
         parser_text_of_version("0.3")},
        {"relative url",
         R"({"version":"0.3.0","url":"setup.exe","signature":"s"})",
         "0.2.1",
         "nsis",
         {},
         parser_text_of_url("setup.exe")},
        {"entry without signature",
         R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://dl.test/a"}}})",
         "0.2.1",
         "nsis",
         {},
         "missing field `signature`"},
        {"entry without url",
         R"({"version":"0.3.0","platforms":{"windows-x86_64":{"signature":"s"}}})",
         "0.2.1",
         "nsis",
         {},
         "missing field `url`"},
        {"entry with signature twice",
         R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://dl.test/a","signature":"s","signature":"t"}}})",
         "0.2.1",
         "nsis",
         {},
         "duplicate field `signature`"},
        {"array manifest",
         R"(["v0.3.0",null,"2026-12-01T10:00:00Z",null,"https://dl.test/arr","s"])",
         "0.2.1",
         "nsis",
         std::pair{"0.3.0", "https://dl.test/arr"},
         {}},
        {"array entries",
         R"({"version":"0.3.0","platforms":{"windows-x86_64-nsis":["https://dl.test/e.exe","s"]}})",
         "0.2.1",
         "nsis",
         std::pair{"0.3.0", "https://dl.test/e.exe"},
         {}},
        {"array entry without signature",
         R"({"version":"0.3.0","platforms":{"windows-x86_64-nsis":["https://dl.test/e.exe"]}})",
         "0.2.1",
         "nsis",
         {},
         "missing field `signature`"},
        {"manifest that is a string",
         R"("0.3.0")",
         "0.2.1",
         "nsis",
         {},
         formats::invalid_type("a release manifest (a map or a sequence)",
                               formats::JsonValue{std::string("0.3.0")})},
    };
    // The remaining cases cover reading: known fields may appear once while unknown ones repeat
    // freely; url and signature must come together; pub_date must be a valid date or null; the
    // manifest may also be an array read by position, and an entry may be a two-item array of URL
    // and signature.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case goes through a full check against the server, with its own running version and
        // bundle type.
        auto checked = check(c.manifest, c.running, c.bundle);
        if (c.error) {
            ASSERT_FALSE(checked) << "no error";
            EXPECT_EQ(checked.error().text, *c.error);
        } else if (c.offered) {
            ASSERT_TRUE(checked) << checked.error().text;
            ASSERT_TRUE(*checked) << "nothing offered";
            EXPECT_EQ((*checked)->version, c.offered->first);
            EXPECT_EQ((*checked)->download_url, c.offered->second);
        } else {
            ASSERT_TRUE(checked) << checked.error().text;
            // If a release is offered where none was expected, its version is printed to show
            // which one.
            EXPECT_FALSE(*checked) << "offered " << (*checked)->version;
        }
    }
}

// A NUL ends nothing: the bytes after it belong to the body, which is then no JSON.
TEST_F(CheckTest, AManifestFollowedByANulIsNoJson) {
    // The first check shows the manifest alone is offered, so the failure below comes from the
    // added bytes only.
    const std::string manifest = R"({"version":"0.3.0","url":"https://dl.test/p","signature":"s"})";
    ASSERT_TRUE(check(manifest));
    // Giving the length keeps the NUL and the seven bytes after it; built from the literal alone,
    // the string would stop at the NUL.
    const auto checked = check(manifest + std::string("\0garbage", 8));
    ASSERT_FALSE(checked) << "read as the manifest before the NUL";
    EXPECT_TRUE(checked.error().text.starts_with("error decoding response body for url ("))
        << checked.error().text;
}

// The record carries the version without its leading v, the URL and signature of the chosen nsis
// entry as given, the install mode and arguments from the settings, the application name, the
// process's arguments, and restart_after_install set.
TEST_F(CheckTest, TheRecordCarriesWhatDownloadAndInstallerNeed) {
    write_file(
        root / "r.json",
        R"({"version":"v0.3.0","notes":"n","platforms":{"windows-x86_64-nsis":{"url":"https://dl.test/setup.exe","signature":"U0lH"}}})");
    config::UpdaterSettings settings = settings_for(server.https("/files/r.json"), "PUBKEY");
    settings.install_mode = "basicUi";
    settings.installer_args = {"/NCRC"};
    auto checked = check_for_update(make_service(settings));
    ASSERT_TRUE(checked) << checked.error().text;
    ASSERT_TRUE(*checked);
    const UpdateRecord& record = **checked;
    EXPECT_EQ(record.version, "0.3.0");
    EXPECT_EQ(record.download_url, "https://dl.test/setup.exe");
    EXPECT_EQ(record.signature, "U0lH");
    EXPECT_EQ(record.install_mode, InstallMode::BasicUi);
    EXPECT_EQ(record.installer_args, std::vector<std::string>{"/NCRC"});
    EXPECT_EQ(record.app_name, "Brenvelt Касса");
    EXPECT_EQ(record.executable_args, os::executable_arguments());
    EXPECT_TRUE(record.restart_after_install);
}

}  // namespace
}  // namespace brenvelt::update
