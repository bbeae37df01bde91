#include "update/download.hpp"

#include <limits>

#include "net/http.hpp"
#include "update/update_service.hpp"

namespace brenvelt::update {

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    for (const char c : value) {
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) {
            return std::nullopt;
        }
    }
    if (value.starts_with('+')) {
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    std::uint64_t size = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (size > (kMax - digit) / 10) {
            return std::nullopt;
        }
        size = size * 10 + digit;
    }
    return size;
}

std::string download_status_text(int status) {
    const auto phrase = net::reason_phrase(status);
    return "`Download request failed with status: " + std::to_string(status) + " " +
           std::string(phrase ? *phrase : "<unknown status code>") + "`";
}

std::expected<DownloadedPackage, UpdateError> download_package(
    const UpdateRecord& record, const OnChunk& on_chunk,
    const OnDownloadFinished& on_download_finished) {
    os::ByteBuffer buffer;
    // Only bytes the buffer kept are hashed, so the hash is always that of the package.
    PrehashStream prehash;
    std::optional<std::uint64_t> total;
    std::optional<int> refused_status;
    std::optional<os::OsError> store_error;
    auto outcome = net::get(
        net::Request{record.download_url, net::with_default_accept("application/octet-stream"),
                     updater_user_agent()},
        [&](const net::ResponseHead& head) {
            if (head.status < 200 || head.status > 299) {
                refused_status = head.status;
                return net::Next::Stop;
            }
            if (const auto length = head.header("Content-Length")) {
                total = parse_content_length(*length);
            }
            return net::Next::Continue;
        },
        [&](std::span<const std::uint8_t> piece) {
            on_chunk(piece.size(), total);
            if (auto stored = buffer.append(piece); !stored) {
                store_error = std::move(stored.error());
                return net::Next::Stop;
            }
            prehash.add(piece);
            return net::Next::Continue;
        });
    if (!outcome) {
        return std::unexpected(UpdateError{UpdateErrorKind::Network, outcome.error().text()});
    }
    if (refused_status) {
        return std::unexpected(
            UpdateError{UpdateErrorKind::DownloadStatus, download_status_text(*refused_status)});
    }
    if (store_error) {
        return std::unexpected(UpdateError{UpdateErrorKind::Io, store_error->text()});
    }
    on_download_finished();
    return DownloadedPackage{std::move(buffer), prehash.finish()};
}

}  // namespace brenvelt::update
