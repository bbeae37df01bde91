add_executable(test_update_controller ${CMAKE_CURRENT_SOURCE_DIR}/controller_test.cpp
                                      ${CMAKE_CURRENT_SOURCE_DIR}/page_events_test.cpp)
target_include_directories(test_update_controller PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(test_update_controller PRIVATE brenvelt_update brenvelt_config GTest::gtest_main)
brenvelt_discover_tests(test_update_controller)
