# The update's download, signature check and installer file on large packages; update_bench.sh
# runs it against curl and minisign on the same files in the same run.
add_executable(update_bench ${CMAKE_CURRENT_LIST_DIR}/update_bench.cpp)
target_link_libraries(update_bench PRIVATE brenvelt_update_check brenvelt_install)
