# tests of the install part of src/update
include(GoogleTest)

add_executable(test_install install_command_test.cpp install_package_test.cpp
                            leftover_folders_test.cpp)
add_dependencies(test_install brenvelt_recorder)
target_link_libraries(test_install PRIVATE brenvelt_install brenvelt_test_os_support
                                           brenvelt_test_zip GTest::gtest_main)
if(CMAKE_CROSSCOMPILING)
  gtest_discover_tests(test_install DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600
                       PROPERTIES TIMEOUT 300)
else()
  gtest_discover_tests(test_install)
endif()
