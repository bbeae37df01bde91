#pragma once
// Builds ZIP archives for tests with libzip's writer, entry by entry, so that tests can make
// the hostile archives (escaping names, links, set-id bits) that packaging tools refuse to make.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brenvelt::test {

struct ZipEntry {
    std::string name;
    std::string contents;
    std::optional<std::uint32_t> unix_mode;  // full st_mode, file type included; none: DOS
    bool directory = false;
    bool encrypted = false;
};

inline std::vector<std::uint8_t> build_zip(const std::vector<ZipEntry>& entries) {
    const auto file =
        std::filesystem::temp_directory_path() /
        ("brenvelt-zip-" + std::to_string(reinterpret_cast<std::uintptr_t>(&entries)) +
         std::to_string(std::filesystem::file_time_type::clock::now().time_since_epoch().count()) +
         ".zip");
    int error = 0;
    // libzip takes file names in UTF-8, on Windows too.
    const std::u8string name = file.u8string();
    zip_t* archive =
        zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open failed");
    }
    for (const auto& entry : entries) {
        zip_int64_t index = 0;
        if (entry.directory) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source =
                zip_source_buffer(archive, entry.contents.data(), entry.contents.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        }
        if (index < 0) {
            throw std::runtime_error(zip_strerror(archive));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        // Without a mode the entry looks as if a DOS/Windows archiver made it.
        zip_file_set_external_attributes(archive, i, 0,
                                         entry.unix_mode ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS,
                                         entry.unix_mode ? *entry.unix_mode << 16 : 0);
        if (entry.encrypted && zip_file_set_encryption(archive, i, ZIP_EM_AES_256, "secret") != 0) {
            throw std::runtime_error(zip_strerror(archive));
        }
    }
    if (zip_close(archive) != 0) {
        throw std::runtime_error(zip_strerror(archive));
    }
    std::vector<std::uint8_t> bytes;
    {
        // Closed before the removal: Windows removes no file that is open.
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(file);
    return bytes;
}

}  // namespace brenvelt::test
