add_executable(bench_url ${CMAKE_CURRENT_LIST_DIR}/url_bench.cpp)
target_link_libraries(bench_url PRIVATE brenvelt_url benchmark::benchmark_main)
