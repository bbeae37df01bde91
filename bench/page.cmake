# The navigation hook's decision per URL, over addresses like those the main window meets; with
# a counting shell, so only the policy's own work is timed.
add_executable(bench_page ${CMAKE_CURRENT_LIST_DIR}/page_bench.cpp)
target_include_directories(bench_page PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(bench_page PRIVATE brenvelt_page brenvelt_config
                                         benchmark::benchmark_main)
