// ZIP extraction: whatever the archive holds, nothing is ever written outside the target
// folder, and nothing inside it is a link.
//
// Each input is unpacked into a fresh folder a few levels down a sandbox of its own (in
// /dev/shm when there is one); afterwards the sandbox must hold that chain of folders and
// nothing else, and an archive that unpacked must only name paths inside the target.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "archive/archive.hpp"
#include "check.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxUnpacked = 64 << 20;

// A folder of its own for the whole process, removed when it exits.
struct Scratch {
    fs::path path;
    Scratch() {
        std::error_code ec;
        const fs::path parent = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                                    ? fs::path("/dev/shm")
                                    : fs::temp_directory_path();
        std::string pattern = (parent / "brenvelt-fuzz-zip-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        path = pattern;
        // A file larger than the unpack limit fails to write instead of filling the disk.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kMaxUnpacked, kMaxUnpacked};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& scratch() {
    static const Scratch folder;
    return folder.path;
}

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct Listing {
    bool too_large = false;
    std::optional<std::vector<std::string>> names;  // nothing when libzip cannot read it
};

// The names libzip reads from the archive. Archives that would unpack to more than the limit
// are marked: every entry is held in memory once while it is written.
Listing list_entries(const std::uint8_t* data, std::size_t size) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return {};
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return {};
    }
    Listing listing;
    listing.names.emplace();
    std::uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
            return {};
        }
        total += (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
        if (total > kMaxUnpacked) {
            listing.too_large = true;
            return listing;
        }
        const char* name =
            zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        listing.names->emplace_back(name == nullptr ? "" : name);
    }
    return listing;
}

// `path` is `folder` or lies below it, by its text alone.
bool is_within(const fs::path& path, const fs::path& folder) {
    const auto relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Listing listing = list_entries(data, size);
    if (listing.too_large) {
        return 0;
    }
    // Deep enough that a name climbing out of the target lands in the scratch folder, where
    // the walk below finds it.
    const fs::path sandbox = scratch() / "run";
    fs::path target = sandbox;
    for (const char* level : {"1", "2", "3", "4", "5", "6", "7", "target"}) {
        target /= level;
    }
    fs::create_directories(target);

    const auto extracted = brenvelt::archive::extract_zip({data, size}, target);
    if (!extracted) {
        const auto text = extracted.error().text();
        FUZZ_CHECK(text.starts_with("invalid Zip archive: ") ||
                   text.starts_with("unsupported Zip archive: ") || text == "i/o error");
    } else if (listing.names) {
        for (const auto& name : *listing.names) {
            FUZZ_CHECK(is_within(target / name, target));
        }
    }

    // The scratch folder holds the chain of folders down to the target and nothing beside it,
    // and nothing in the target is a link.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(scratch(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        FUZZ_CHECK(!it->is_symlink());
        const bool on_the_way = path == target || is_within(target, path);
        if (!on_the_way && !is_within(path, target)) {
            std::fprintf(stderr, "written outside the target: %s\n", path.c_str());
            FUZZ_CHECK(false);
        }
    }
    FUZZ_CHECK(!ec);
    fs::remove_all(target);
    return 0;
}
