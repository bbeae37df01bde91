// Minisign verification with keys and signatures made by the real minisign at test time.
#include <gtest/gtest.h>

#include "check_support.hpp"
#include "formats/base64.hpp"
#include "test_server.hpp"
#include "update/signature.hpp"

namespace brenvelt::update {
namespace {

using brenvelt::test_support::one_pass_blake2b;
using brenvelt::test_support::read_file;
using brenvelt::test_support::run;
using brenvelt::test_support::TempDir;
using brenvelt::test_support::write_file;

// Encodes the raw bytes of text as base64. Both the public key file and the .minisig text reach
// verify_package_signature in this form, never as plain file text.
std::string b64(std::string_view text) {
    return formats::encode_base64(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Splits on '\n' only, so a '\r' stays at the end of its line. A final line feed adds no empty
// line: "a\nb\n" gives {"a","b"} and "a\n\nb" gives {"a","","b"}. Empty text gives no lines at
// all.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // When no line feed remains, end is npos and npos - start as a length takes the rest of
        // the text. Setting start to the size then ends the loop.
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Puts '\n' after every line, the last one too, so join(lines_of(t)) gives back t when t ends in a
// line feed. An empty vector gives an empty string.
std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line + "\n";
    }
    return out;
}

// Decodes a payload line, lets `edit` change the bytes and encodes it again.
template <typename Edit>
std::string edit_payload(const std::string& line, Edit edit) {
    // Only lines taken from files minisign wrote come here, so the decode is expected to succeed.
    // value() does not yield bytes for a failed decode.
    auto bytes = formats::decode_base64(line).value();
    edit(bytes);
    return formats::encode_base64(bytes);
}

// Two key pairs and one package are made once for the whole suite in a shared temporary directory.
// Each test then signs the package anew with the minisign tool and checks the result through
// verify_package_signature.
class SignatureTest : public ::testing::Test {
  protected:
    // -G generates a key pair, and -W leaves the secret key unencrypted so that signing never asks
    // for a password. The second pair, "other", is used for the cases with a different key. A
    // failing ASSERT here returns from the setup early.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        ASSERT_EQ(run({"minisign", "-G", "-W", "-p", path("key.pub"), "-s", path("key.sec")}), 0);
        ASSERT_EQ(run({"minisign", "-G", "-W", "-p", path("other.pub"), "-s", path("other.sec")}),
                  0);
        // 300000 bytes of (i * 7) % 256. Because 7 is odd, the pattern walks through all 256
        // values before it repeats: 0, 7, 14, … 252, then 3 (259 % 256). The size puts the package
        // past the first pieces of a streamed hash.
        std::string package;
        for (int i = 0; i < 300000; ++i) {
            package += static_cast<char>((i * 7) % 256);
        }
        write_file(*dir_ / "package.exe", package);
    }
    // Runs after every test of the suite. Resetting the pointer keeps path() from using a deleted
    // directory.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Full path of a file in the suite's directory. It needs SetUpTestSuite to have created dir_.
    static std::string path(const std::string& name) { return (*dir_ / name).string(); }

    // The .minisig text of package.exe signed with `key` and the extra minisign options.
    static std::string sign(const std::string& key, std::vector<std::string> options = {},
                            const std::string& file = "package.exe") {
        // Static, so it keeps counting across tests. Every call writes a new file (sig0.minisig,
        // sig1.minisig, …) and never overwrites a signature that was read earlier.
        static int counter = 0;
        const std::string out = path("sig" + std::to_string(counter++) + ".minisig");
        std::vector<std::string> args{"minisign", "-S",       "-s", path(key),
                                      "-m",       path(file), "-x", out};
        // Extra options go after the base arguments, for example "-l" for a legacy signature or
        // "-t" with a trusted comment.
        args.insert(args.end(), options.begin(), options.end());
        // EXPECT rather than ASSERT, because the function returns a value. A failed run still
        // returns whatever text the output file holds.
        EXPECT_EQ(run(args), 0);
        return read_file(out);
    }

    // Read from disk on every call, so each test can tamper with its own copy freely.
    static std::vector<std::uint8_t> package() {
        const std::string text = read_file(*dir_ / "package.exe");
        return {text.begin(), text.end()};
    }

    // What the verification takes from the update settings.
    struct KeySettings {
        std::string pubkey;
        bool require_signed_version = false;
    };

    static KeySettings settings(bool require_signed_version = false,
                                const std::string& pubkey_file = "key.pub") {
        // The public key setting is the whole .pub file, comment line and key line, encoded as
        // base64.
        return {b64(read_file(*dir_ / pubkey_file)), require_signed_version};
    }

    // Puts the signature text into an UpdateRecord with the given release version and checks it
    // against the unchanged package.
    static std::expected<void, UpdateError> verify(const std::string& signature_file_text,
                                                   const KeySettings& with_settings,
                                                   std::string release_version = "0.2.2") {
        UpdateRecord record;
        record.version = std::move(release_version);
        record.signature = b64(signature_file_text);
        return verify_package_signature(package(), record, with_settings.pubkey,
                                        with_settings.require_signed_version);
    }

    static TempDir* dir_;
};

// Null outside the suite's lifetime; SetUpTestSuite allocates it.
TempDir* SignatureTest::dir_ = nullptr;

// The verifier's texts, compared byte for byte with the error it returns.
constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnsupported =
    "This signature algorithm is not supported by this implementation";
constexpr const char* kOtherKey =
    "The signature was created with a different key than the one provided";
constexpr const char* kFailed = "The signature verification failed";

// Covers prehashed signatures (the default) and legacy ones (-l). When require_signed_version is
// set, the trusted comment carries a version. Signed "v0.2.2" is accepted for release "0.2.2", and
// a version that is no semantic version passes when its bytes are equal.
TEST_F(SignatureTest, GenuineSignaturesVerify) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::string release_version = "0.2.2";
        bool require_signed_version = false;
    };
    const Case cases[] = {
        {"prehashed by default", {}},
        {"plain (legacy)", {"-l"}},
        {"trusted comment naming the version", {"-t", "version:0.2.2"}},
        {"leading v in the signed version", {"-t", "version:v0.2.2"}, "0.2.2", true},
        {"version among other fields",
         {"-t", "timestamp:1\tfile:setup.exe\tversion:0.2.2"},
         "0.2.2",
         true},
        {"plain with version", {"-l", "-t", "version:0.2.2+build5"}, "0.2.2+build5", true},
        {"version that is no semantic version, equal bytes",
         {"-t", "version:nightly-7"},
         "nightly-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified = verify(sign("key.sec", c.options), settings(c.require_signed_version),
                               c.release_version);
        // gtest evaluates the streamed message only when the check fails, so error() is reached
        // only when verified holds an error.
        EXPECT_TRUE(verified) << verified.error().text;
    }
}

TEST_F(SignatureTest, CrlfLineEndsVerifyLikeLf) {
    const std::string lf = sign("key.sec");
    std::string crlf;
    for (char c : lf) {
        // Every '\n' becomes "\r\n", and all other bytes are kept.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_TRUE(verify(crlf, settings()));
    // Without the final line feed the last line still counts.
    EXPECT_TRUE(verify(lf.substr(0, lf.size() - 1), settings()));
}

// The four lines are the untrusted comment, the signature payload (two algorithm bytes, an
// eight-byte key id, then a 64-byte signature), the trusted comment and the global signature. Each
// case breaks one of them and expects one exact text.
TEST_F(SignatureTest, EachFaultHasItsText) {
    const std::string genuine = sign("key.sec", {"-t", "version:0.2.2"});
    const auto lines = lines_of(genuine);
    ASSERT_GE(lines.size(), 4u);
    // Returns the genuine file with one line swapped, joined back with LF endings.
    auto with_line = [&](std::size_t index, const std::string& replacement) {
        auto changed = lines;
        changed[index] = replacement;
        return join(changed);
    };
    const std::string bad_utf8_setting = b64("\xff\xfe");
    struct Case {
        std::string name;
        std::string signature_text;  // the .minisig file text, base64-encoded by verify()
        std::string error;
        UpdateErrorKind kind = UpdateErrorKind::Minisign;
    };
    // Structural faults give kInvalidEncoding, and unknown algorithm bytes give kUnsupported. A
    // differing key id gives kOtherKey, even when the file was signed by another key. Only content
    // that fails the cryptographic check gives kFailed. Setting byte 1 to 'd' turns the prehashed
    // algorithm bytes into the plain ones, so the signature gets checked against the raw bytes and
    // fails.
    const std::vector<Case> cases = {
        {"empty text", "", kInvalidEncoding},
        {"only the comment line", lines[0] + "\n", kInvalidEncoding},
        {"three lines", join({lines[0], lines[1], lines[2]}), kInvalidEncoding},
        {"signature payload one byte short",
         with_line(1, edit_payload(lines[1], [](auto& b) { b.pop_back(); })), kInvalidEncoding},
        {"signature payload one byte long",
         with_line(1, edit_payload(lines[1], [](auto& b) { b.push_back(0); })), kInvalidEncoding},
        {"global signature one byte short",
         with_line(3, edit_payload(lines[3], [](auto& b) { b.pop_back(); })), kInvalidEncoding},
        {"payload not base64", with_line(1, lines[1] + "!"), kInvalidEncoding},
        {"trusted comment prefix missing", with_line(2, "trusted: version:0.2.2"),
         kInvalidEncoding},
        {"trusted comment line too short", with_line(2, "trusted comment:"), kInvalidEncoding},
        {"unknown algorithm", with_line(1, edit_payload(lines[1], [](auto& b) { b[1] = 'X'; })),
         kUnsupported},
        {"algorithm first byte", with_line(1, edit_payload(lines[1], [](auto& b) { b[0] = 'e'; })),
         kUnsupported},
        {"another key id", with_line(1, edit_payload(lines[1], [](auto& b) { b[2] ^= 1; })),
         kOtherKey},
        {"flipped signature byte",
         with_line(1, edit_payload(lines[1], [](auto& b) { b[40] ^= 1; })), kFailed},
        {"plain algorithm on a prehashed signature",
         with_line(1, edit_payload(lines[1], [](auto& b) { b[1] = 'd'; })), kFailed},
        {"flipped byte in the trusted comment", with_line(2, "trusted comment: version:0.2.3"),
         kFailed},
        {"flipped global signature byte",
         with_line(3, edit_payload(lines[3], [](auto& b) { b[0] ^= 0x80; })), kFailed},
        {"signed by another key", sign("other.sec"), kOtherKey},
    };
    // ASSERT_FALSE stops the case before error() could be read from a success.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified = verify(c.signature_text, settings());
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error().text, c.error);
        EXPECT_EQ(verified.error().kind, c.kind);
    }
}

// These faults lie in the settings' base64 or text layer, or in the public key file, before any
// signature is checked. "U0l!" has a symbol outside the alphabet, and "U0lHT" has a length of
// five, which no base64 text can have.
TEST_F(SignatureTest, SettingTextsThatAreNoMinisignFiles) {
    const std::string not_utf8 = b64("\xff\xfe\n");
    // The message quotes the setting's own base64 text.
    const auto decode_text = [](const std::string& setting) {
        return "The signature " + setting +
               " could not be decoded, please check if it is a valid base64 string. The "
               "signature must be the contents of the `.sig` file generated by the Brenvelt "
               "bundler, as a string.";
    };
    UpdateRecord record;
    record.version = "0.2.2";
    // A genuine signature. Each case replaces this field with its own and passes its own public
    // key.
    record.signature = b64(sign("key.sec"));
    const auto bytes = package();

    struct Case {
        std::string name;
        std::string pubkey;
        std::string signature;
        std::string error;
        UpdateErrorKind kind;
    };
    const std::string pub = read_file(*dir_ / "key.pub");
    const auto pub_lines = lines_of(pub);
    const std::vector<Case> cases = {
        {"signature with a foreign symbol", settings().pubkey, "U0l!",
         formats::decode_base64("U0l!").error(), UpdateErrorKind::Base64},
        {"signature of impossible length", settings().pubkey, "U0lHT",
         formats::decode_base64("U0lHT").error(), UpdateErrorKind::Base64},
        {"signature that is no UTF-8", settings().pubkey, not_utf8, decode_text(not_utf8),
         UpdateErrorKind::SignatureText},
        {"public key that is no UTF-8", not_utf8, record.signature, decode_text(not_utf8),
         UpdateErrorKind::SignatureText},
        {"public key with bad padding", "U0lH=", record.signature,
         formats::decode_base64("U0lH=").error(), UpdateErrorKind::Base64},
        {"public key of one line", b64(pub_lines[0] + "\n"), record.signature, kInvalidEncoding,
         UpdateErrorKind::Minisign},
        {"public key payload short",
         b64(join({pub_lines[0], edit_payload(pub_lines[1], [](auto& b) { b.pop_back(); })})),
         record.signature, kInvalidEncoding, UpdateErrorKind::Minisign},
        {"public key algorithm",
         b64(join({pub_lines[0], edit_payload(pub_lines[1], [](auto& b) { b[1] = 'x'; })})),
         record.signature, kUnsupported, UpdateErrorKind::Minisign},
        // The key is read before the signature: its fault wins.
        {"both broken", b64(pub_lines[0] + "\n"), "", kInvalidEncoding, UpdateErrorKind::Minisign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRecord changed = record;
        changed.signature = c.signature;
        // require_signed_version is false, so no fault comes from the signed version.
        auto verified = verify_package_signature(bytes, changed, c.pubkey, false);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error().text, c.error);
        EXPECT_EQ(verified.error().kind, c.kind);
    }
}

// The package is tampered with and the signature comes from the other key. The error names the
// key, so the key id is compared before any signature is checked.
TEST_F(SignatureTest, AnotherKeyIsNamedBeforeTheSignatureIsChecked) {
    auto tampered = package();
    tampered[0] ^= 1;
    UpdateRecord record;
    record.version = "0.2.2";
    record.signature = b64(sign("other.sec"));
    auto verified = verify_package_signature(tampered, record, settings().pubkey, false);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text, kOtherKey);
}

// Both signature kinds. Flipping bit 0x10 of the middle byte (index 150000) must fail the
// cryptographic check.
TEST_F(SignatureTest, ChangedPackageFails) {
    for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"-l"}}) {
        auto tampered = package();
        tampered[tampered.size() / 2] ^= 0x10;
        UpdateRecord record;
        record.version = "0.2.2";
        record.signature = b64(sign("key.sec", options));
        auto verified = verify_package_signature(tampered, record, settings().pubkey, false);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error().text, kFailed);
    }
}

// Wraps the bytes in a DownloadedPackage. Without a prehash, the verifier hashes the buffer
// itself.
DownloadedPackage buffered(std::span<const std::uint8_t> bytes,
                           std::optional<Prehash> prehash = std::nullopt) {
    os::ByteBuffer content;
    EXPECT_TRUE(content.append(bytes));
    DownloadedPackage package(std::move(content));
    package.prehash = prehash;
    return package;
}

// The hash of `bytes` as a download takes it: in uneven pieces, across the stream's blocks.
Prehash streamed_prehash(std::span<const std::uint8_t> bytes) {
    PrehashStream stream;
    // Pieces of 1, 4, 13, 40, 121, … bytes, each three times the last plus one. For the
    // 300000-byte package the pieces start at 0, 1, 5, 18, …, 132854, and the last piece is
    // clipped to 167146 bytes.
    for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 + 1) {
        stream.add(bytes.subspan(at, std::min(step, bytes.size() - at)));
    }
    return stream.finish();
}

// A downloaded package is checked from its buffer; a prehashed signature's hash, when the
// download took one, is that hash, else it is taken from the buffer piece by piece (the package
// is larger than one piece). A change in its first or last byte fails either way.
TEST_F(SignatureTest, ABufferedPackageVerifiesAsItsBytesDo) {
    for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"-l"}}) {
        SCOPED_TRACE(options.empty() ? "prehashed" : "plain");
        UpdateRecord record;
        record.version = "0.2.2";
        record.signature = b64(sign("key.sec", options));
        const auto bytes = package();
        // First no prehash, then one taken as a stream in uneven pieces.
        for (const auto& prehash :
             {std::optional<Prehash>{}, std::optional(streamed_prehash(bytes))}) {
            SCOPED_TRACE(prehash ? "hash taken on the way" : "hash taken at the check");
            const auto verified = verify_package_signature(buffered(bytes, prehash), record,
                                                           settings().pubkey, false);
            EXPECT_TRUE(verified) << verified.error().text;
        }
        // The first and the last byte. The prehash is taken from the changed bytes, so the failure
        // comes from the signature, not from a hash that disagrees with the buffer.
        for (const std::size_t at : {std::size_t{0}, bytes.size() - 1}) {
            auto changed = bytes;
            changed[at] ^= 0x01;
            for (const auto& prehash :
                 {std::optional<Prehash>{}, std::optional(streamed_prehash(changed))}) {
                const auto refused = verify_package_signature(buffered(changed, prehash), record,
                                                              settings().pubkey, false);
                ASSERT_FALSE(refused) << at;
                EXPECT_EQ(refused.error().text, kFailed) << at;
            }
        }
    }
}

// The hash the download took decides a prehashed signature, and the package is not read again:
// genuine bytes with the hash of other bytes are refused. A plain signature reads the bytes.
TEST_F(SignatureTest, APrehashedSignatureTrustsTheDownloadsHash) {
    // wrong_hash is the hash of the package with the top bit of its last byte flipped.
    const auto bytes = package();
    auto other = bytes;
    other.back() ^= 0x80;
    const auto wrong_hash = streamed_prehash(other);
    for (const bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "prehashed" : "plain");
        UpdateRecord record;
        record.version = "0.2.2";
        record.signature = b64(sign(
            "key.sec", prehashed ? std::vector<std::string>{} : std::vector<std::string>{"-l"}));
        const auto verified =
            verify_package_signature(buffered(bytes, wrong_hash), record, settings().pubkey, false);
        // A prehashed signature is checked against wrong_hash and fails. A plain one reads the
        // genuine bytes and passes.
        EXPECT_EQ(verified.has_value(), !prehashed);
    }
}

std::vector<std::uint8_t> noise(std::size_t length, std::uint32_t seed) {
    std::vector<std::uint8_t> out(length);
    for (auto& byte : out) {
        // The multiply and add wrap modulo 2^32 in uint32_t, and each byte takes the top eight
        // bits. The same seed always gives the same bytes.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

// The stream hands blocks of 1 MiB to its thread: lengths and pieces around that size, and more
// blocks than it keeps, give libsodium's one-pass hash.
TEST(PrehashStreamTest, GivesTheOnePassHashWhateverThePieces) {
    // Cases: 1 MiB in 16384-byte pieces is 64 pieces, and 5 MiB + 3 in 3 MiB pieces is two adds of
    // 3 MiB and 2 MiB + 3.
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const struct Case {
        const char* name;
        std::size_t length;
        std::size_t piece;
    } cases[] = {
        {"empty", 0, 1},
        {"one byte", 1, 1},
        {"one block less a byte, byte by byte", kMiB - 1, 1},
        {"one block in TLS records", kMiB, 16384},
        {"one block and a byte in one piece", kMiB + 1, kMiB + 1},
        {"nine blocks and some in odd pieces", 9 * kMiB + 17, 100003},
        {"pieces larger than a block", 5 * kMiB + 3, 3 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding with the length gives each case different bytes.
        const auto bytes = noise(c.length, static_cast<std::uint32_t>(c.length));
        PrehashStream stream;
        // For the empty case nothing is added, and finish must still give the hash of empty input.
        for (std::size_t at = 0; at < bytes.size(); at += c.piece) {
            stream.add(std::span(bytes).subspan(at, std::min(c.piece, bytes.size() - at)));
        }
        EXPECT_EQ(stream.finish(), one_pass_blake2b(bytes));
    }
}

// A download that starts again from zero restarts the hash: only what follows counts, however
// much was added and handed to the thread before; after finish the stream starts afresh.
TEST(PrehashStreamTest, RestartAndFinishForgetWhatCameBefore) {
    // Both are longer than one block, so data reaches the thread before the restart.
    const auto before = noise(3 * (std::size_t{1} << 20) + 5, 1);
    const auto after = noise(2 * (std::size_t{1} << 20) + 9, 2);
    PrehashStream stream;
    stream.add(before);
    stream.restart();
    stream.add(after);
    EXPECT_EQ(stream.finish(), one_pass_blake2b(after));
    // After finish the same stream is used again. Its next finish covers only what was added since
    // then.
    stream.add(before);
    EXPECT_EQ(stream.finish(), one_pass_blake2b(before));
    // With nothing added, finish gives the hash of empty input.
    EXPECT_EQ(stream.finish(), one_pass_blake2b({}));
}

// The version is the first "version:" field of the tab-separated trusted comment. The key is
// case-sensitive and must start a field, so "Version:" and " version:" do not count. Except for a
// leading v, the value must equal the release exactly, and a mismatch fails even when the version
// is not required. An empty value counts as given, so it reports a mismatch, not "missing".
TEST_F(SignatureTest, SignedVersionMustMatchTheAnnouncedOne) {
    const auto mismatch = [](const std::string& signed_version, const std::string& release) {
        return "The update was signed for version " + signed_version +
               " but the update endpoint announced version " + release +
               ". The endpoint response may have been tampered with to force installing a "
               "different release.";
    };
    const std::string missing =
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.";
    struct Case {
        std::string comment;
        std::string release;
        bool require;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"version:0.2.2+build5", "0.2.2", false, mismatch("0.2.2+build5", "0.2.2")},
        {"version:0.2.3", "0.2.2", false, mismatch("0.2.3", "0.2.2")},
        {"version:v0.2.2-rc.1", "0.2.2", false, mismatch("v0.2.2-rc.1", "0.2.2")},
        {"version:0.2", "0.2.2", false, mismatch("0.2", "0.2.2")},
        {"version:", "0.2.2", true, mismatch("", "0.2.2")},
        {"first\tversion:0.2.1\tversion:0.2.2", "0.2.2", false, mismatch("0.2.1", "0.2.2")},
        {"timestamp:1\tfile:setup.exe", "0.2.2", false, std::nullopt},
        {"timestamp:1\tfile:setup.exe", "0.2.2", true, missing},
        {"Version:0.2.3", "0.2.2", true, missing},
        {" version:0.2.3", "0.2.2", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        auto verified = verify(sign("key.sec", {"-t", c.comment}), settings(c.require), c.release);
        // A case with an error expects the SignedVersion kind and the exact text. The others must
        // verify.
        if (c.error) {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error().kind, UpdateErrorKind::SignedVersion);
            EXPECT_EQ(verified.error().text, *c.error);
        } else {
            EXPECT_TRUE(verified) << verified.error().text;
        }
    }
}

}  // namespace
}  // namespace brenvelt::update
