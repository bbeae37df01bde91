#pragma once
// A failure of the update facility: a kind for the code and the exact English text the user
// sees inside the Russian failure message in the page.
#include <string>

namespace brenvelt::update {

enum class UpdateErrorKind {
    EmptyEndpoints,      // no endpoint configured
    InsecureTransport,   // an endpoint that is not https
    ExecutablePath,      // the running executable or its folder cannot be found
    UrlParse,            // a request URL that does not parse
    Network,             // the HTTP client's errors (builder, request, redirect, body, decode)
    ReleaseNotFound,     // no endpoint gave a manifest
    Manifest,            // the manifest cannot be read
    PlatformNotFound,    // no candidate platform key in the manifest
    DownloadStatus,      // the package request answered outside 200..299
    Base64,              // a setting text that is not strict base64
    SignatureText,       // decoded setting text that is not UTF-8
    Minisign,            // malformed minisign file, algorithm, key id, bad signature
    SignedVersion,       // signed version differs, or is missing while it is required
    BinaryFormat,        // the package is no installer we know
    TempDirectory,       // no free temporary directory name
    Io,                  // creating, writing or listing files
    Archive,             // the ZIP archive cannot be read or unpacked
    BinaryNotInArchive,  // no top-level .exe or .msi in the archive
    Launch,              // the installer could not be started
};

struct UpdateError {
    UpdateErrorKind kind;
    std::string text;
};

}  // namespace brenvelt::update
