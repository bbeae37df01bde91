# Base64 decoding at the sizes the update meets (key, signature, a large file) and version
# parsing and ordering. libsodium's strict decoder runs alongside as a reference.
add_executable(bench_formats ${CMAKE_CURRENT_LIST_DIR}/formats_bench.cpp)
target_link_libraries(bench_formats PRIVATE brenvelt_formats benchmark::benchmark_main)
if(TARGET brenvelt::sodium)
  target_link_libraries(bench_formats PRIVATE brenvelt::sodium)
  target_compile_definitions(bench_formats PRIVATE BRENVELT_BENCH_SODIUM=1)
endif()
