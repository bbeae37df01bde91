# brenvelt_update: the update controller and its page events, linking the check and the hand-off.
add_library(brenvelt_update STATIC ${CMAKE_CURRENT_SOURCE_DIR}/controller.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/page_events.cpp)
brenvelt_offer_folder(brenvelt_update update)
target_link_libraries(brenvelt_update PUBLIC brenvelt_update_check brenvelt_install brenvelt_shell
                                             brenvelt_os brenvelt_formats nlohmann_json::nlohmann_json)

# What page may use of this folder: start_update alone, through a folder of its own that holds
# only that header; the code comes with brenvelt_update, its include path does not.
set(start_root ${CMAKE_BINARY_DIR}/include/update_start)
file(MAKE_DIRECTORY ${start_root}/update)
file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/start_update.hpp ${start_root}/update/start_update.hpp
     SYMBOLIC)
add_library(brenvelt_update_start INTERFACE)
target_include_directories(brenvelt_update_start INTERFACE ${start_root})
target_link_libraries(brenvelt_update_start INTERFACE brenvelt_shell
                                                      "$<LINK_ONLY:brenvelt_update>")
