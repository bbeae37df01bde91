// One measured operation per run, for update_bench.sh:
//   update_bench download URL                  fetch into memory as the update does
//   update_bench verify FILE SIG PUBKEY         check a minisign signature as the update does,
//                                               after a load that hashes as the download does
//   update_bench update URL SIG PUBKEY FOLDER   the whole update up to the installer's start:
//                                               download, check, installer file in a new folder
// Prints the bytes handled and, for download and update, the KiB held in memory files, which
// the process's RSS does not count (the download buffer keeps its bytes in one); for verify,
// the seconds of the check alone. The script takes time and memory of the whole process from
// the outside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/base64.hpp"
#include "update/download.hpp"
#include "update/install.hpp"
#include "update/signature.hpp"

namespace {

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string b64(const std::string& text) {
    return brenvelt::formats::encode_base64(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Memory the process holds in memory files (memfd), as the pages they have.
std::uint64_t memory_file_kib() {
    std::uint64_t kib = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        struct stat status {};
        if (!error && target.string().starts_with("/memfd:") &&
            stat(entry.path().c_str(), &status) == 0) {
            kib += static_cast<std::uint64_t>(status.st_blocks) * 512 / 1024;
        }
    }
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brenvelt::update;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "download" && argc == 3) {
        UpdateRecord record;
        record.download_url = argv[2];
        std::uint64_t seen = 0;
        auto bytes = download_package(
            record, [&](std::uint64_t length, std::optional<std::uint64_t>) { seen += length; },
            [] {});
        if (!bytes) {
            std::fprintf(stderr, "%s\n", bytes.error().text.c_str());
            return 1;
        }
        std::printf("%zu %llu\n", bytes->size(),
                    static_cast<unsigned long long>(memory_file_kib()));
        return 0;
    }
    if (mode == "verify" && argc == 5) {
        // Loaded into the same buffer the download fills and hashed on the way as the download
        // hashes, so the check finds the package as it does in the update; the check itself is
        // timed apart from the loading.
        const int fd = open(argv[2], O_RDONLY);
        if (fd < 0) {
            std::perror(argv[2]);
            return 1;
        }
        brenvelt::os::ByteBuffer loaded;
        PrehashStream prehash;
        std::vector<std::uint8_t> piece(1 << 20);
        for (;;) {
            const ssize_t got = read(fd, piece.data(), piece.size());
            if (got < 0) {
                std::perror("read");
                return 1;
            }
            if (got == 0) {
                break;
            }
            const auto read = std::span(piece).first(static_cast<std::size_t>(got));
            if (!loaded.append(read)) {
                std::fprintf(stderr, "out of memory\n");
                return 1;
            }
            prehash.add(read);
        }
        close(fd);
        const DownloadedPackage package(std::move(loaded), prehash.finish());
        UpdateRecord record;
        record.version = "0.2.2";
        record.signature = b64(read_file(argv[3]));
        const std::string pubkey = b64(read_file(argv[4]));
        const auto start = std::chrono::steady_clock::now();
        auto verified = verify_package_signature(package, record, pubkey, false);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!verified) {
            std::fprintf(stderr, "%s\n", verified.error().text.c_str());
            return 1;
        }
        std::printf("%zu %.3f\n", package.size(), took.count());
        return 0;
    }
    if (mode == "update" && argc == 6) {
        UpdateRecord record;
        record.download_url = argv[2];
        record.version = "0.2.2";
        record.app_name = "bench";
        record.signature = b64(read_file(argv[3]));
        const std::string pubkey = b64(read_file(argv[4]));
        auto package = download_package(
            record, [](std::uint64_t, std::optional<std::uint64_t>) {}, [] {});
        if (!package) {
            std::fprintf(stderr, "%s\n", package.error().text.c_str());
            return 1;
        }
        if (auto verified = verify_package_signature(*package, record, pubkey, false); !verified) {
            std::fprintf(stderr, "%s\n", verified.error().text.c_str());
            return 1;
        }
        // As install_package does up to the launch, in the folder given instead of the system's
        // temporary one.
        const auto kind = detect_package_kind(package->bytes());
        if (!kind) {
            std::fprintf(stderr, "invalid updater binary format\n");
            return 1;
        }
        const auto folder = create_unique_directory(argv[5], "bench-0.2.2-updater-", random_suffix);
        if (!folder) {
            std::fprintf(stderr, "%s\n", folder.error().text.c_str());
            return 1;
        }
        const auto placed = place_installer(*kind, package->content, *folder, record);
        if (!placed) {
            std::fprintf(stderr, "%s\n", placed.error().text.c_str());
            return 1;
        }
        std::printf("%zu %llu\n", package->size(),
                    static_cast<unsigned long long>(memory_file_kib()));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: update_bench download URL | verify FILE SIG PUBKEY | update URL SIG "
                 "PUBKEY FOLDER\n");
    return 2;
}
