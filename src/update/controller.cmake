# brenvelt_update: the update controller, linking the check and the hand-off; it tells the page
# through the page's events.
add_library(brenvelt_update STATIC ${CMAKE_CURRENT_SOURCE_DIR}/controller.cpp)
brenvelt_offer_folder(brenvelt_update update HEADERS controller.hpp)
target_link_libraries(brenvelt_update
  PUBLIC brenvelt_update_check brenvelt_install brenvelt_shell brenvelt_os
  PRIVATE brenvelt_page nlohmann_json::nlohmann_json)
