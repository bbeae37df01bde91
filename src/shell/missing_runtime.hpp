#pragma once
// The task dialog shown when the machine has no WebView2 runtime, and how that case is told
// from other failures of the engine's start.
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvelt::shell {

inline constexpr std::string_view kMissingRuntimeTitle = "Error";
inline constexpr std::string_view kMissingRuntimeDownloadUrl =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// The dialog's three paragraphs, the second ending in a link to the download page: the markup
// of a task dialog with links enabled.
std::string missing_runtime_content();

// The window creation's error after the dialog.
inline constexpr std::string_view kMissingRuntimeError = "the WebView2 runtime is not installed";

// The result with which the engine's loader reports that it found no runtime: the Windows error
// "file not found" as an HRESULT.
inline constexpr std::uint32_t kRuntimeNotFoundResult = 0x80070002;
bool is_missing_runtime(std::uint32_t result);

}  // namespace brenvelt::shell
