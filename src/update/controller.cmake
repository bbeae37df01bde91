# brenvelt_update: the update controller, linking the check and the hand-off.
add_library(brenvelt_update STATIC ${CMAKE_CURRENT_SOURCE_DIR}/controller.cpp)
target_link_libraries(brenvelt_update PUBLIC brenvelt_update_check brenvelt_install
                                             brenvelt_page_events brenvelt_os)
