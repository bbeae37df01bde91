#pragma once
// The built-in configuration with the demo deployment's values, so tests do not depend on the
// build settings of the folder they run in.
#include <memory>

#include "config/shell_config.hpp"

namespace brenvelt::test_support {

inline std::shared_ptr<const config::ShellConfig> demo_config() {
    auto config = config::build_shell_config();
    config.site_domain = "brenvelt.test";
    config.start_url = "https://kassa.brenvelt.test/pos";
    return std::make_shared<const config::ShellConfig>(std::move(config));
}

}  // namespace brenvelt::test_support
