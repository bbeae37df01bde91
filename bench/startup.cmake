# The plain WebKitGTK program that the start-up benchmark (startup_bench.sh) measures the client
# against.
add_executable(bare_webview ${CMAKE_CURRENT_LIST_DIR}/bare_webview.c)
target_link_libraries(bare_webview PRIVATE PkgConfig::WEBKIT PkgConfig::GTK3)
