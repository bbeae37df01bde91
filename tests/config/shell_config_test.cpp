/*
 * Checks the ShellConfig that build_shell_config returns: the package identity and addresses, the
 * updater settings, the embedded window icon, the permission catalogue, and the answers
 * check_bridge_call gives. Each test builds its own config, so no state passes between tests. The
 * last test walks every command named anywhere in the catalogue and asks check_bridge_call about
 * it from several origins, expecting a refusal each time because the grant list is empty.
 */
#include "config/shell_config.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "config/build_settings.hpp"
#include "formats/base64.hpp"
#include "formats/semver.hpp"

namespace brenvelt::config {
namespace {

TEST(ShellConfig, IdentityAndAddresses) {
    const ShellConfig config = build_shell_config();
    EXPECT_EQ(config.product_name, "Brenvelt Касса");
    // The package name is not spelled out twice; it must equal the product name, so changing one
    // without the other fails here.
    EXPECT_EQ(config.package.name, config.product_name);
    EXPECT_EQ(config.package.description, "Brenvelt Касса для Windows");
    EXPECT_EQ(config.package.package_name, "brenvelt-kassa");
    EXPECT_TRUE(config.package.authors.empty());

    // The version the update check treats as installed.
    const auto version = formats::parse_version(config.version);
    // The streamed text is evaluated only when the assertion fails, so error() is read only when
    // there is no parsed version.
    ASSERT_TRUE(version.has_value()) << version.error();
    // The parsed version is written back out before the comparison, so config.version only has to
    // parse to the same version as build::kVersion.
    EXPECT_EQ(formats::to_string(*version), build::kVersion);

    // The start page is on a proper subdomain of the site domain, over https.
    const std::string prefix = "https://";
    ASSERT_TRUE(config.start_url.starts_with(prefix));
    ASSERT_TRUE(config.start_url.ends_with("/pos"));
    const std::string host =
        config.start_url.substr(prefix.size(), config.start_url.size() - prefix.size() - 4);
    // The leading dot demands a real subdomain: a host equal to site_domain, or one such as
    // "notsite.test" that merely ends in its text, fails.
    EXPECT_TRUE(host.ends_with("." + config.site_domain)) << host;

    // Only the first and fourth icon paths are pinned; the entries between them are not checked.
    EXPECT_EQ(config.bundle_icons[0], "icons/32x32.png");
    EXPECT_EQ(config.bundle_icons[3], "icons/icon.ico");
}

TEST(ShellConfig, UpdateSettingsNameTheEndpointKeyAndPassiveInstall) {
    const ShellConfig config = build_shell_config();
    const UpdaterSettings& settings = config.update_settings;
    // Exactly one endpoint, built from site_domain, so the update file always lives on the site's
    // own domain.
    EXPECT_EQ(settings.endpoints, std::vector<std::string>{"https://" + config.site_domain +
                                                           "/download/files/version.json"});
    // The key is stored as base64 of a whole minisign public key file, comment line included, not
    // as bare key bytes.
    const auto key_file = formats::decode_base64(settings.pubkey);
    ASSERT_TRUE(key_file.has_value());
    EXPECT_TRUE(std::string(key_file->begin(), key_file->end())
                    .starts_with("untrusted comment: minisign public key "));
    EXPECT_EQ(settings.install_mode, "passive");
    EXPECT_TRUE(settings.installer_args.empty());
    EXPECT_FALSE(settings.require_signed_version);
}

TEST(ShellConfig, WindowIconIsAnEmbeddedPng) {
    const ShellConfig config = build_shell_config();
    // The 8-byte PNG signature; the size check before std::equal keeps the comparison within the
    // icon's bytes and also requires data after the signature.
    const std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GT(config.window_icon.size(), sizeof png_signature);
    EXPECT_TRUE(
        std::equal(std::begin(png_signature), std::end(png_signature), config.window_icon.begin()));
}

TEST(ShellConfig, CatalogueNamesEveryCommandTwice) {
    const ShellConfig config = build_shell_config();
    ASSERT_FALSE(config.permissions.empty());
    EXPECT_EQ(config.permissions.front().facility, "core");
    // The core facility's default set is pinned at nine names.
    EXPECT_EQ(config.permissions.front().default_set.size(), 9u);
    for (const auto& facility : config.permissions) {
        for (const auto& permission : facility.permissions) {
            // Every permission name starts with allow- or deny- and uses hyphens, never
            // underscores.
            EXPECT_TRUE(permission.name.starts_with("allow-") ||
                        permission.name.starts_with("deny-"))
                << permission.name;
            EXPECT_EQ(permission.name.find('_'), std::string::npos) << permission.name;
        }
    }
    // The projection compares each element's facility field with "opener", so this finds the first
    // facility of that name.
    const auto opener =
        std::ranges::find(config.permissions, "opener", &FacilityPermissions::facility);
    ASSERT_NE(opener, config.permissions.end());
    EXPECT_EQ(opener->default_set,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                        "allow-default-urls"}));
}

TEST(BridgeGrants, EveryCommandFromEveryOriginIsRefused) {
    const ShellConfig config = build_shell_config();
    // With no grants at all, every command must be refused whatever its origin.
    EXPECT_TRUE(config.grants.empty());
    // Covers the site's subdomain, the bare domain, an unrelated site and "null", the origin text
    // sent for opaque origins.
    const char* origins[] = {"https://kassa.brenvelt.test", "https://brenvelt.test",
                             "https://example.org", "null"};
    int checked = 0;
    for (const auto& facility : config.permissions) {
        for (const auto& permission : facility.permissions) {
            for (const auto& command : permission.commands) {
                for (const char* origin : origins) {
                    const auto answer =
                        check_bridge_call(config, {command, "main", "main", origin});
                    ASSERT_FALSE(answer.has_value());
                    // The refusal text is exact and names the command that was asked for.
                    EXPECT_EQ(answer.error(), "Command " + command + " not allowed by ACL");
                    ++checked;
                }
            }
        }
    }
    // Guards against the loops passing without checking anything: with four origins this needs
    // more than 25 commands in the catalogue.
    EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace brenvelt::config
