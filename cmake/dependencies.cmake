# Libraries from Debian's packages. The Windows cross build needs none of them but GoogleTest,
# which it builds from /usr/src/googletest with the cross compiler.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

if(BRENVELT_WINDOWS_PIECES)
  if(BUILD_TESTING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # GoogleTest 1.11 and later define these aliases themselves.
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  endif()
  find_package(nlohmann_json 3 REQUIRED PATHS /usr/share/cmake /usr/lib/cmake NO_CMAKE_FIND_ROOT_PATH)
  # The host package points at /usr/include, whose C headers must not reach the cross compiler:
  # offer only the nlohmann folder, through a link in the build tree.
  find_path(BRENVELT_HOST_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            NO_DEFAULT_PATH)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-json)
  file(CREATE_LINK ${BRENVELT_HOST_JSON_INCLUDE}/nlohmann ${CMAKE_BINARY_DIR}/host-json/nlohmann
       SYMBOLIC)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/host-json)
  return()
endif()

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
find_package(nlohmann_json 3 REQUIRED)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()
if(BRENVELT_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
