#include "net/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "formats/text.hpp"
#include "net/proxy.hpp"
#include "os/tls.hpp"

namespace brenvelt::net {
namespace {

// libcurl wants its global set-up once per process, before any other thread uses it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool has_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// A Location value resolved against the URL that sent it; nothing when it does not parse, and
// the response then stands as it is.
std::optional<std::string> resolve(const std::string& base, std::string_view location) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    const std::string target(location);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, target.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
        return std::nullopt;
    }
    char* resolved = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    std::string out(resolved);
    curl_free(resolved);
    return out;
}

// What the callbacks of one transfer share with the loop around it.
struct Transfer {
    CURL* easy = nullptr;
    const OnHead* on_head = nullptr;
    const OnBodyPiece* on_body = nullptr;
    ResponseHead head;
    bool head_delivered = false;
    bool stopped = false;
    bool callback_failed = false;  // a callback threw; nothing may unwind through libcurl
    std::optional<std::string> redirect_to;
};

std::size_t read_header_line(Transfer& transfer, char* data, std::size_t length) {
    if (transfer.head_delivered) {
        return length;  // trailers of a chunked body
    }
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.head.headers.clear();
        return length;
    }
    if (!trim(line).empty()) {
        if (line.front() == ' ' || line.front() == '\t') {
            // An obsolete folded continuation of the previous header.
            if (!transfer.head.headers.empty()) {
                transfer.head.headers.back().second += ' ';
                transfer.head.headers.back().second += trim(line);
            }
            return length;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            transfer.head.headers.emplace_back(std::string(line.substr(0, colon)),
                                               std::string(trim(line.substr(colon + 1))));
        }
        return length;
    }
    // The blank line ends a head.
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
        return length;  // an interim response; the real one follows
    }
    transfer.head.status = static_cast<int>(status);
    if (is_redirect_status(transfer.head.status)) {
        if (const auto location = transfer.head.header("Location")) {
            if (auto target = resolve(transfer.head.url, *location)) {
                transfer.redirect_to = std::move(*target);
                return 0;  // the redirect's own body is of no interest
            }
        }
    }
    transfer.head_delivered = true;
    if ((*transfer.on_head)(transfer.head) == Next::Stop) {
        transfer.stopped = true;
        return 0;
    }
    return length;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        return read_header_line(transfer, data, size * count);
    } catch (...) {
        transfer.callback_failed = true;
        return 0;
    }
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer.head_delivered || transfer.stopped || transfer.callback_failed) {
        return 0;
    }
    const std::span piece(reinterpret_cast<const std::uint8_t*>(data), length);
    try {
        if ((*transfer.on_body)(piece) == Next::Stop) {
            transfer.stopped = true;
            return 0;
        }
    } catch (...) {
        transfer.callback_failed = true;
        return 0;
    }
    return length;
}

// The host of a URL as a TLS certificate names it: IPv6 addresses without their brackets.
std::optional<std::string> host_of(const char* url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    char* host = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url, 0) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    std::string out(host);
    curl_free(host);
    if (out.size() > 2 && out.front() == '[' && out.back() == ']') {
        out = out.substr(1, out.size() - 2);
    }
    return out;
}

// With Schannel, libcurl leaves the server's certificate to the check inside the handshake,
// which not every Schannel makes (wine's does not). The client does not rely on it: before a
// request leaves on an HTTPS connection, the system's own chain verification checks the
// certificate once more, for the host the URL names. libcurl's other TLS backends check chain
// and name themselves.
int check_tls_server(void* user, char*, char*, int, int) {
    CURL* easy = static_cast<CURL*>(user);
    const char* scheme = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme) != CURLE_OK || scheme == nullptr) {
        return CURL_PREREQFUNC_ABORT;
    }
    if (!formats::equals_ignoring_ascii_case(scheme, "https")) {
        return CURL_PREREQFUNC_OK;
    }
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr) {
        return CURL_PREREQFUNC_ABORT;
    }
    if (session->backend != CURLSSLBACKEND_SCHANNEL) {
        return CURL_PREREQFUNC_OK;
    }
    const char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    const auto host = url != nullptr ? host_of(url) : std::nullopt;
    if (session->internals == nullptr || !host ||
        !os::verify_tls_server(session->internals, *host)) {
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

HttpError error(ErrorKind kind, std::string url) {
    return {kind, std::move(url)};
}

}  // namespace

std::string_view kind_text(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Builder:
            return "builder error";
        case ErrorKind::Request:
            return "error sending request";
        case ErrorKind::Redirect:
            return "error following redirect";
        case ErrorKind::Body:
            return "request or response body error";
        case ErrorKind::Decode:
            return "error decoding response body";
        case ErrorKind::Upgrade:
            return "error upgrading connection";
    }
    return "error sending request";
}

std::string HttpError::text() const {
    std::string out(kind_text(kind));
    if (url) {
        out += " for url (" + *url + ")";
    }
    return out;
}

Headers with_default_accept(std::string_view media_type, Headers extra) {
    for (const auto& header : extra) {
        if (formats::equals_ignoring_ascii_case(header.first, "Accept")) {
            return extra;
        }
    }
    extra.emplace_back("Accept", std::string(media_type));
    return extra;
}

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (formats::equals_ignoring_ascii_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::expected<Outcome, HttpError> get(const Request& request, const OnHead& on_head,
                                      const OnBodyPiece& on_body) {
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return std::unexpected(HttpError{ErrorKind::Builder, std::nullopt});
    }
    if (has_line_break_or_nul(request.url) || has_line_break_or_nul(request.user_agent)) {
        return std::unexpected(error(ErrorKind::Builder, request.url));
    }
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || has_line_break_or_nul(name) || has_line_break_or_nul(value) ||
            name.find(':') != std::string::npos) {
            return std::unexpected(error(ErrorKind::Builder, request.url));
        }
        // "Name;" is libcurl's way to send a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (grown == nullptr) {
            return std::unexpected(error(ErrorKind::Builder, request.url));
        }
        header_list.release();
        header_list.reset(grown);
    }

    CURL* handle = easy.get();
    Transfer transfer;
    transfer.easy = handle;
    transfer.on_head = &on_head;
    transfer.on_body = &on_body;

    // Redirects are followed here rather than by libcurl, so that each hop is checked and a
    // failure names the address it concerns. TLS verification stays at libcurl's defaults.
    bool setup_ok =
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.stall_limit.count())) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
        // Schannel checks revocation as browsers do: an unreachable revocation server does
        // not fail the request, a revoked certificate does. Other TLS backends ignore it.
        curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS,
                         static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &check_tls_server) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_PREREQDATA, handle) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header_line) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body_data) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!setup_ok) {
        return std::unexpected(error(ErrorKind::Builder, request.url));
    }

    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        if (curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) != CURLE_OK) {
            return std::unexpected(error(ErrorKind::Builder, url));
        }
        // Every hop goes the way the system's proxy settings say for its own address: a
        // redirect may lead to a host in the proxy's exceptions, or out of them.
        const auto proxy = system_proxy_setting(url);
        if (curl_easy_setopt(handle, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr) != CURLE_OK ||
            curl_easy_setopt(handle, CURLOPT_NOPROXY, proxy ? "" : nullptr) != CURLE_OK) {
            return std::unexpected(error(ErrorKind::Builder, url));
        }
        transfer.head = ResponseHead{};
        transfer.head.url = url;
        transfer.head_delivered = false;
        transfer.stopped = false;
        transfer.callback_failed = false;
        transfer.redirect_to.reset();

        const CURLcode result = curl_easy_perform(handle);

        if (transfer.redirect_to) {
            std::string next = std::move(*transfer.redirect_to);
            if (redirects + 1 > kMaxRedirects ||
                !formats::starts_with_ignoring_ascii_case(next, "https://")) {
                return std::unexpected(error(ErrorKind::Redirect, std::move(next)));
            }
            url = std::move(next);
            continue;
        }
        if (transfer.callback_failed) {
            return std::unexpected(error(ErrorKind::Body, url));
        }
        if (transfer.stopped) {
            return Outcome{std::move(transfer.head), true};
        }
        if (result == CURLE_OK && transfer.head_delivered) {
            return Outcome{std::move(transfer.head), false};
        }
        if (transfer.head_delivered) {
            return std::unexpected(error(ErrorKind::Body, url));
        }
        if (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL) {
            return std::unexpected(
                error(redirects == 0 ? ErrorKind::Builder : ErrorKind::Redirect, url));
        }
        return std::unexpected(error(ErrorKind::Request, url));
    }
}

}  // namespace brenvelt::net
