# tests of the check part of src/update: the service, the check, the download and the signature,
# against the scenario server of tests/net inside with-test-trust, with minisign's own files.
find_program(BRENVELT_MINISIGN minisign REQUIRED)
add_executable(test_update_check
  ${CMAKE_CURRENT_LIST_DIR}/check_service_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_download_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_signature_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/net/trusted_main.cpp)
target_include_directories(test_update_check PRIVATE
  ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/net ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(test_update_check PRIVATE brenvelt_update_check brenvelt_config brenvelt::sodium
                                                GTest::gtest)
brenvelt_discover_trusted_tests(test_update_check)
