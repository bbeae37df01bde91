// One measured operation per run, for update_bench.sh:
//   update_bench download URL              fetch into memory as the update does
//   update_bench verify FILE SIG PUBKEY     check a minisign signature as the update does
// Prints the bytes handled; the script takes time and memory from the outside.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/base64.hpp"
#include "update/download.hpp"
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
        std::printf("%zu\n", bytes->size());
        return 0;
    }
    if (mode == "verify" && argc == 5) {
        // Mapped, not read: in the update the bytes are already in memory, so loading them
        // should cost this program no more than minisign's own reading of the file.
        const int fd = open(argv[2], O_RDONLY);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0) {
            std::perror(argv[2]);
            return 1;
        }
        const auto size = static_cast<std::size_t>(info.st_size);
        void* mapped = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            std::perror("mmap");
            return 1;
        }
        const std::span package(static_cast<const std::uint8_t*>(mapped), size);
        UpdateRecord record;
        record.version = "0.2.2";
        record.signature = b64(read_file(argv[3]));
        const nlohmann::json settings{{"pubkey", b64(read_file(argv[4]))}};
        auto verified = verify_package_signature(package, record, settings);
        if (!verified) {
            std::fprintf(stderr, "%s\n", verified.error().text.c_str());
            return 1;
        }
        std::printf("%zu\n", package.size());
        return 0;
    }
    std::fprintf(stderr, "usage: update_bench download URL | verify FILE SIG PUBKEY\n");
    return 2;
}
