# tests of the install part of src/update
add_executable(test_install install_command_test.cpp install_package_test.cpp
                            leftover_folders_test.cpp)
add_dependencies(test_install brenvelt_recorder)
target_link_libraries(test_install PRIVATE brenvelt_install brenvelt_formats brenvelt_test_os_support
                                           brenvelt_test_zip GTest::gtest_main)
brenvelt_discover_tests(test_install)
