# brenvelt_install: the installer hand-off (install_package and its command lines).
add_library(brenvelt_install STATIC ${CMAKE_CURRENT_SOURCE_DIR}/install.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/installer_command.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/leftover_folders.cpp)
brenvelt_offer_folder(brenvelt_install update HEADERS install.hpp installer_command.hpp
                                                      leftover_folders.hpp)
target_link_libraries(brenvelt_install PUBLIC brenvelt_update_record brenvelt_os brenvelt_archive
                                       PRIVATE brenvelt_formats brenvelt_config)
