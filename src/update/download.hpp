#pragma once
// Fetching the selected release package into memory, reporting every piece as it arrives and
// hashing it on the way for a prehashed signature.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/signature.hpp"
#include "update/update_error.hpp"
#include "update/update_record.hpp"

namespace brenvelt::update {

// Called for every body piece before it is stored; total_length is the announced size.
using OnChunk =
    std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total_length)>;
// Called once when the whole body has arrived; never after a failure.
using OnDownloadFinished = std::function<void()>;

// The package with the prehash of its bytes, taken while they arrived. A connection that drops
// after bytes arrived is taken up again a few times: for the rest of the same file when the
// server names it (If-Range with its ETag or date, answered by 206 and that range), else from
// zero; the reports never go back and the hash is always of the bytes kept.
std::expected<DownloadedPackage, UpdateError> download_package(
    const UpdateRecord& record, const OnChunk& on_chunk,
    const OnDownloadFinished& on_download_finished);

// A Content-Length value as a size: visible ASCII and tabs only, one optional "+", digits,
// no overflow. Anything else is an unknown size.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// True for a Content-Range value ("bytes 100-999/1000") that names the rest of the file from
// byte `first` on.
bool is_rest_of_file(std::string_view content_range, std::uint64_t first);

// "`Download request failed with status: 404 Not Found`"
std::string download_status_text(int status);

}  // namespace brenvelt::update
