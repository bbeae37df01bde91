# brenvelt_update_check: the update service, manifest, download and signature verification.
add_library(brenvelt_update_check STATIC
  ${CMAKE_CURRENT_LIST_DIR}/update_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signature.cpp)
brenvelt_offer_folder(brenvelt_update_check update HEADERS
  update_settings.hpp update_service.hpp manifest.hpp download.hpp signature.hpp)
target_link_libraries(brenvelt_update_check
  PUBLIC brenvelt_update_record brenvelt_net brenvelt_os brenvelt_formats brenvelt_url
         brenvelt_config
  PRIVATE brenvelt::sodium nlohmann_json::nlohmann_json)
