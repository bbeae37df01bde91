/*
 * Builds the text of the dialog shown when the runtime is missing, and recognises the loader's
 * result that means no runtime was found.
 */
#include "shell/missing_runtime.hpp"

namespace brenvelt::shell {

std::string missing_runtime_content() {
    // The address goes into the markup twice, once as the link's target and once as its visible
    // text.
    const std::string url(kMissingRuntimeDownloadUrl);
    return "Could not find the WebView2 Runtime.\n\n"
           "Make sure it is installed or download it from <a href=\"" +
           url + "\">" + url +
           "</a>\n\n"
           "You may have it installed on another user account, but it is not available for this "
           "one.";
}

bool is_missing_runtime(std::uint32_t result) {
    return result == kRuntimeNotFoundResult;
}

}  // namespace brenvelt::shell
