// Reads a release back the way the client will: the manifest through the client's own reader and
// release selection, the installer through its signature check and package recognition. The
// release command refuses to finish when this refuses.
//
//   brenvelt-release-check --manifest FILE --package FILE --pubkey FILE [--installed VERSION]
//                          [--bundle nsis|msi]
//       the release folder as written: for the platform keys a client of that bundle type may
//       ask with (nsis, the default: also a client without one), the entry it would select must
//       carry a signature that verifies for this installer, which must be of that kind, and the
//       announced version; with --installed, the release must be newer than that version.
//   brenvelt-release-check --endpoint URL --pubkey FILE --installed VERSION --save DIR
//                          [--bundle nsis|msi]
//       what the client does online: check the endpoint, download the selected package, verify
//       it; the verified package and its version go to DIR/package and DIR/version.
#include <cstdio>
#include <expected>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/base64.hpp"
#include "formats/json.hpp"
#include "formats/semver.hpp"
#include "update/download.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"
#include "update/signature.hpp"
#include "update/update_service.hpp"

namespace {

using namespace brenvelt;

constexpr const char* kUsage =
    "usage: brenvelt-release-check --manifest FILE --package FILE --pubkey FILE "
    "[--installed VERSION] [--bundle nsis|msi]\n"
    "       brenvelt-release-check --endpoint URL --pubkey FILE --installed VERSION --save DIR "
    "[--bundle nsis|msi]\n";

// The bundle types a release can be made for, and the installer kind each ships.
struct Bundle {
    std::string_view name;
    update::PackageKind kind;
    std::string_view kind_text;
    // The bundle types whose clients are served this package: a client without one asks only
    // for windows-x86_64, which a release gives the setup program.
    std::vector<std::string_view> clients;
};

std::optional<Bundle> bundle_named(std::string_view name) {
    if (name == "nsis") {
        return Bundle{"nsis", update::PackageKind::Nsis, "a setup executable", {"nsis", "unknown"}};
    }
    if (name == "msi") {
        return Bundle{"msi", update::PackageKind::Msi, "a Windows Installer package", {"msi"}};
    }
    return std::nullopt;
}

std::optional<Bundle> bundle_option(const std::map<std::string, std::string>& options) {
    const auto given = options.find("--bundle");
    return bundle_named(given == options.end() ? "nsis" : given->second);
}

std::expected<std::string, std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot read " + path);
    }
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::unexpected("cannot read " + path);
    }
    return data;
}

std::span<const std::uint8_t> as_bytes(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// The client's settings carry the public-key file as one base64 text.
std::string pubkey_setting(const std::string& pubkey_file) {
    return formats::encode_base64(as_bytes(pubkey_file));
}

int refuse(const std::string& why) {
    std::fprintf(stderr, "brenvelt-release-check: the client would refuse this release: %s\n",
                 why.c_str());
    return 1;
}

int check_release(const std::map<std::string, std::string>& options, const Bundle& bundle) {
    const auto manifest_text = read_file(options.at("--manifest"));
    const auto package = read_file(options.at("--package"));
    const auto pubkey = read_file(options.at("--pubkey"));
    for (const auto* read : {&manifest_text, &package, &pubkey}) {
        if (!*read) {
            std::fprintf(stderr, "brenvelt-release-check: %s\n", read->error().c_str());
            return 2;
        }
    }
    const auto json = formats::read_json(*manifest_text);
    if (!json) {
        return refuse("the manifest is not JSON: " + json.error());
    }
    const auto manifest = update::read_manifest(*json);
    if (!manifest) {
        return refuse(manifest.error());
    }
    const std::string version = formats::to_string(manifest->version);
    if (const auto installed = options.find("--installed"); installed != options.end()) {
        const auto installed_version = formats::parse_version(installed->second);
        if (!installed_version) {
            std::fprintf(stderr, "brenvelt-release-check: --installed %s: %s\n",
                         installed->second.c_str(), installed_version.error().c_str());
            return 2;
        }
        if (formats::compare_for_update(manifest->version, *installed_version) !=
            std::strong_ordering::greater) {
            return refuse("version " + version + " is not newer than " + installed->second +
                          ", so clients of that version are not offered it");
        }
    }
    const auto kind = update::detect_package_kind(as_bytes(*package));
    if (kind != bundle.kind) {
        return refuse("the package is not " + std::string(bundle.kind_text));
    }
    // An NSIS build asks for windows-x86_64-nsis first, an MSI build for windows-x86_64-msi; a
    // build without a bundle type asks only for windows-x86_64.
    for (const std::string_view client : bundle.clients) {
        const auto candidates = update::candidate_keys("windows", "x86_64", client);
        const auto entry = update::select_entry(*manifest, candidates);
        if (!entry) {
            return refuse(entry.error());
        }
        update::UpdateRecord record;
        record.version = version;
        record.signature = entry->signature;
        const auto verified = update::verify_package_signature(as_bytes(*package), record,
                                                               pubkey_setting(*pubkey), false);
        if (!verified) {
            return refuse("the entry for " + candidates.front() + " (" + entry->url +
                          "): " + verified.error().text);
        }
        std::printf("%s: %s, version %s, signature verified\n", candidates.front().c_str(),
                    entry->url.c_str(), version.c_str());
    }
    return 0;
}

int check_endpoint(const std::map<std::string, std::string>& options, const Bundle& bundle) {
    const auto pubkey = read_file(options.at("--pubkey"));
    if (!pubkey) {
        std::fprintf(stderr, "brenvelt-release-check: %s\n", pubkey.error().c_str());
        return 2;
    }
    const auto endpoint = url::parse(options.at("--endpoint"));
    const auto installed = formats::parse_version(options.at("--installed"));
    if (!endpoint || !installed) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    update::UpdateService service;
    service.endpoints = {*endpoint};
    service.running_version = *installed;
    service.running_version_text = options.at("--installed");
    service.bundle_type = std::string(bundle.name);

    const auto record = update::check_for_update(service);
    if (!record) {
        return refuse(record.error().text);
    }
    if (!*record) {
        return refuse("the endpoint offers no release newer than " + options.at("--installed"));
    }
    const auto package = update::download_package(
        **record, [](std::uint64_t, std::optional<std::uint64_t>) {}, [] {});
    if (!package) {
        return refuse(package.error().text);
    }
    const auto verified =
        update::verify_package_signature(*package, **record, pubkey_setting(*pubkey), false);
    if (!verified) {
        return refuse(verified.error().text);
    }
    const std::string dir = options.at("--save");
    std::ofstream(dir + "/package", std::ios::binary)
        .write(reinterpret_cast<const char*>(package->bytes().data()),
               static_cast<std::streamsize>(package->size()));
    std::ofstream(dir + "/version", std::ios::binary) << (*record)->version << '\n';
    std::printf("%s: version %s, %zu bytes, signature verified\n", (*record)->download_url.c_str(),
                (*record)->version.c_str(), package->size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc || (name != "--manifest" && name != "--package" && name != "--pubkey" &&
                              name != "--installed" && name != "--endpoint" && name != "--save" &&
                              name != "--bundle")) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        options[name] = argv[i + 1];
    }
    const auto bundle = bundle_option(options);
    if (!bundle) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options.contains("--endpoint") && options.contains("--pubkey") &&
        options.contains("--installed") && options.contains("--save")) {
        return check_endpoint(options, *bundle);
    }
    if (options.contains("--manifest") && options.contains("--package") &&
        options.contains("--pubkey")) {
        return check_release(options, *bundle);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
