# brenvelt_update_check: the update service, manifest, download and signature verification.
add_library(brenvelt_update_check STATIC
  ${CMAKE_CURRENT_LIST_DIR}/update_settings.cpp)
target_link_libraries(brenvelt_update_check PUBLIC brenvelt_url nlohmann_json::nlohmann_json)
