# brenvelt_update: the update controller and its page events, linking the check and the hand-off.
add_library(brenvelt_update STATIC ${CMAKE_CURRENT_SOURCE_DIR}/controller.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/page_events.cpp)
target_link_libraries(brenvelt_update PUBLIC brenvelt_update_check brenvelt_install brenvelt_os
                                             brenvelt_formats nlohmann_json::nlohmann_json)
