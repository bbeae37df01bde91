// Minisign key and signature parsing and verification. The first byte picks how the rest is
// read:
//   0: key file, NUL, signature file, NUL, package - the files as minisign writes them;
//   1: the same, the two texts taken as the settings' base64 as they stand;
//   2: the parts of a signature made here with a fixed test key, so that verification gets
//      past the cryptography to the signed-version rule, and a changed package must fail.
#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.hpp"
#include "formats/base64.hpp"
#include "formats/semver.hpp"
#include "formats/text.hpp"
#include "update/signature.hpp"

namespace {

using brenvelt::update::UpdateRecord;
using brenvelt::update::verify_package_signature;

// The one exact error text this file expects when a tampered package fails the cryptographic
// check; the other expected failures are matched by their own texts or prefixes.
constexpr std::string_view kVerificationFailed = "The signature verification failed";

// The key and signature files go into the settings and the update record as base64 of their bytes
// as they stand; this overload encodes text, the one below encodes raw payload bytes.
std::string base64(std::string_view text) {
    return brenvelt::formats::encode_base64(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string base64(std::span<const std::uint8_t> bytes) {
    return brenvelt::formats::encode_base64(bytes);
}

// Any failure from verifying input as given must start with one of these prefixes: the base64
// decoder's errors, the signature-format errors and the version-rule errors. Any other text fails
// the fuzz check.
bool is_known_error(const std::string& text) {
    for (const std::string_view prefix :
         {"Invalid symbol ", "Invalid input length: ", "Invalid last symbol ", "Invalid padding",
          "The signature ", "Invalid encoding in minisign data",
          "This signature algorithm is not supported by this implementation",
          "The signature was created with a different key than the one provided",
          "The update was signed for version ",
          "The update signature does not specify the version it was signed for"}) {
        if (text.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Splits at the first two NULs; missing parts are empty.
std::array<std::string_view, 3> three_parts(std::string_view text) {
    std::array<std::string_view, 3> parts{};
    // For "k\0s" the first pass takes "k" and leaves "s"; the second finds no NUL, takes all of
    // "s" and leaves nothing, so the package is empty.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto nul = text.find('\0');
        parts[i] = text.substr(0, nul);
        // With no NUL left, the rest becomes empty, so later parts stay empty instead of repeating
        // the last text.
        text = nul == std::string_view::npos ? std::string_view{} : text.substr(nul + 1);
    }
    parts[2] = text;
    return parts;
}

// Checks only that every failure is a known one; a success needs no further check, because the
// bytes decide nothing about which outcome is right.
void verify_as_given(std::string_view rest, bool encode) {
    const auto [key, signature, package] = three_parts(rest);
    UpdateRecord record;
    // A fixed announced version, so a signature whose trusted comment names another version
    // reaches the version-mismatch error.
    record.version = "0.2.2";
    record.signature = encode ? base64(signature) : std::string(signature);
    const std::string pubkey = encode ? base64(key) : std::string(key);
    const auto verified = verify_package_signature(
        {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()}, record, pubkey,
        false);
    if (!verified) {
        FUZZ_CHECK(is_known_error(verified.error().text));
    }
}

struct TestKey {
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
};

// Built once per process after sodium_init; the fixed seed gives the same key pair on every run,
// so failures reproduce.
const TestKey& test_key() {
    static const TestKey key = [] {
        FUZZ_CHECK(sodium_init() >= 0);
        TestKey made;
        std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
        seed.fill(0x42);
        crypto_sign_seed_keypair(made.public_key.data(), made.secret_key.data(), seed.data());
        return made;
    }();
    return key;
}

// A detached Ed25519 signature made with the test secret key, used for both the file signature and
// the global signature.
std::array<std::uint8_t, crypto_sign_BYTES> sign(std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         test_key().secret_key.data());
    return signature;
}

// The comments must stay on one line of the signature file; a line end inside one would shift the
// lines the parser reads.
std::string without_line_ends(std::string text) {
    std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
    return text;
}

// The flags and texts are drawn in a fixed order; changing that order changes what every saved
// input means.
void verify_signed_here(FuzzedDataProvider& in) {
    const bool prehashed = in.ConsumeBool();
    const bool other_key_id = in.ConsumeBool();
    const bool crlf = in.ConsumeBool();
    const bool require_signed_version = in.ConsumeBool();
    const bool tamper = in.ConsumeBool();
    const std::string untrusted = without_line_ends(in.ConsumeRandomLengthString(64));
    const std::string comment = without_line_ends(in.ConsumeRandomLengthString(128));
    const std::string release = in.ConsumeRandomLengthString(32);
    std::vector<std::uint8_t> package = in.ConsumeRemainingBytes<std::uint8_t>();

    // Both payloads are two algorithm bytes, 'E' then 'd' or 'D', then the 8-byte key id; the key
    // payload ends with the public key, the signature payload with the file signature.
    const std::array<std::uint8_t, 8> key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    const char algorithm = prehashed ? 'D' : 'd';
    std::vector<std::uint8_t> key_payload = {'E', static_cast<std::uint8_t>(algorithm)};
    key_payload.insert(key_payload.end(), key_id.begin(), key_id.end());
    key_payload.insert(key_payload.end(), test_key().public_key.begin(),
                       test_key().public_key.end());

    std::array<std::uint8_t, crypto_sign_BYTES> file_signature{};
    // The 'D' form signs the 64-byte BLAKE2b digest of the package, not the package itself.
    if (prehashed) {
        std::array<std::uint8_t, 64> digest{};
        crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr,
                           0);
        file_signature = sign(digest);
    } else {
        file_signature = sign(package);
    }
    std::vector<std::uint8_t> signature_payload = {'E', static_cast<std::uint8_t>(algorithm)};
    signature_payload.insert(signature_payload.end(), key_id.begin(), key_id.end());
    if (other_key_id) {
        // Flips the last key-id byte in the signature only, so the two key ids differ while the
        // cryptography stays sound.
        signature_payload.back() ^= 0xFF;
    }
    signature_payload.insert(signature_payload.end(), file_signature.begin(), file_signature.end());
    // The global signature covers the file signature followed by the trusted comment's bytes.
    std::vector<std::uint8_t> global_message(file_signature.begin(), file_signature.end());
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    const auto global_signature = sign(global_message);

    const std::string eol = crlf ? "\r\n" : "\n";
    const std::string key_file =
        "untrusted comment: minisign public key" + eol + base64(key_payload) + eol;
    const std::string signature_file =
        "untrusted comment: " + untrusted + eol + base64(signature_payload) + eol +
        "trusted comment: " + comment + eol + base64(global_signature) + eol;

    UpdateRecord record;
    record.version = release;
    record.signature = base64(signature_file);
    const std::string pubkey = base64(key_file);
    // The middle byte is changed after signing, so the signatures still cover the original bytes;
    // an empty package has no byte to change and takes the normal path.
    if (tamper && !package.empty()) {
        package[package.size() / 2] ^= 0x01;
    }
    const auto verified = verify_package_signature(package, record, pubkey, require_signed_version);

    // The checks below follow the expected order of rejection: encoding first, then key id, then
    // the signature, then the version rule.
    const bool is_utf8 = brenvelt::formats::is_valid_utf8(signature_file);
    if (!is_utf8) {
        // The comments come from arbitrary bytes; a signature file that is not valid UTF-8 must
        // fail with a "The signature " error.
        FUZZ_CHECK(!verified && verified.error().text.starts_with("The signature "));
        return;
    }
    if (other_key_id) {
        FUZZ_CHECK(!verified && verified.error().text ==
                                    "The signature was created with a different key than the "
                                    "one provided");
        return;
    }
    if (tamper && !package.empty()) {
        FUZZ_CHECK(!verified && verified.error().text == kVerificationFailed);
        return;
    }

    // The signed version: the rest of the first tab-separated field that starts "version:".
    std::optional<std::string_view> signed_version;
    // For the comment "a\tversion:1.2\tb" the field "a" is skipped and the field "version:1.2"
    // gives "1.2"; a comment without a tab is tested as one field.
    for (std::string_view rest = comment;;) {
        const auto tab = rest.find('\t');
        if (rest.substr(0, tab).starts_with("version:")) {
            signed_version = rest.substr(0, tab).substr(8);
            break;
        }
        if (tab == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(tab + 1);
    }
    if (!signed_version) {
        if (require_signed_version) {
            FUZZ_CHECK(!verified && verified.error().text.starts_with(
                                        "The update signature does not specify the version"));
        } else {
            // Without the rule, a comment that names no version is accepted.
            FUZZ_CHECK(verified.has_value());
        }
        return;
    }
    const auto strip_v = [](std::string_view v) {
        // Drops leading 'v's: "vv1.0" becomes "1.0"; for a text made only of 'v's, npos is clamped
        // to the size and the result is empty.
        return v.substr(std::min(v.find_first_not_of('v'), v.size()));
    };
    const auto a = brenvelt::formats::parse_version(strip_v(*signed_version));
    const auto b = brenvelt::formats::parse_version(strip_v(release));
    // When both texts read as versions they are compared as versions, so "v1.2.0" matches "1.2.0";
    // otherwise the raw texts must be equal.
    const bool match = a && b ? *a == *b : *signed_version == release;
    if (match) {
        FUZZ_CHECK(verified.has_value());
    } else {
        FUZZ_CHECK(!verified && verified.error().text ==
                                    "The update was signed for version " +
                                        std::string(*signed_version) +
                                        " but the update endpoint announced version " + release +
                                        ". The endpoint response may have been tampered with to "
                                        "force installing a different release.");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no mode byte to read.
    if (size == 0) {
        return 0;
    }
    const auto rest = brenvelt::fuzz::as_text(data + 1, size - 1);
    // The first byte picks the mode and is left out of the rest.
    switch (data[0] % 3) {
        case 0:
            verify_as_given(rest, true);
            break;
        case 1:
            verify_as_given(rest, false);
            break;
        default: {
            FuzzedDataProvider in(data + 1, size - 1);
            verify_signed_here(in);
            break;
        }
    }
    return 0;
}
