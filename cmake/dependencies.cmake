# Libraries from Debian's packages. The Windows cross build builds its own from Debian's source
# packages (scripts/build-windows-deps, once for all build folders) and GoogleTest from
# /usr/src/googletest, both with the cross compiler. Either way the libraries are the targets
# brenvelt::curl, brenvelt::sodium, brenvelt::zip and brenvelt::idn2.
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

  # One folder for every Windows build folder of the checkout (the test build, releases), so
  # the libraries are built once; the script takes a lock while it works.
  set(BRENVELT_WINDOWS_DEPS ${PROJECT_SOURCE_DIR}/build/windows-deps CACHE PATH
      "Where the Windows libraries are built from Debian's sources")
  set(build_script ${PROJECT_SOURCE_DIR}/scripts/build-windows-deps)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${build_script})
  execute_process(COMMAND bash ${build_script} ${BRENVELT_WINDOWS_DEPS} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The Windows libraries could not be built (logs in ${BRENVELT_WINDOWS_DEPS}/logs)")
  endif()
  # Static libraries: their headers must not expect DLL imports, and the system libraries they
  # call come along.
  set(prefix ${BRENVELT_WINDOWS_DEPS}/prefix)
  foreach(spec
      "curl|libcurl.a|CURL_STATICLIB|ws2_32;crypt32;bcrypt;advapi32;winmm"
      "sodium|libsodium.a|SODIUM_STATIC|advapi32"
      "zip|libzip.a|ZIP_STATIC|${CMAKE_FIND_ROOT_PATH}/lib/libz.a;bcrypt;advapi32"
      "idn2|libidn2.a|IDN2_STATIC|")
    string(REPLACE "|" ";" parts "${spec}")
    list(GET parts 0 name)
    list(GET parts 1 file)
    list(GET parts 2 definition)
    list(SUBLIST parts 3 -1 system_libraries)
    add_library(brenvelt::${name} STATIC IMPORTED)
    set_target_properties(brenvelt::${name} PROPERTIES
      IMPORTED_LOCATION ${prefix}/lib/${file}
      INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
      INTERFACE_COMPILE_DEFINITIONS ${definition}
      INTERFACE_LINK_LIBRARIES "${system_libraries}")
  endforeach()
  return()
endif()

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0)
add_library(brenvelt::curl ALIAS PkgConfig::CURL)
add_library(brenvelt::sodium ALIAS PkgConfig::SODIUM)
add_library(brenvelt::zip ALIAS PkgConfig::LIBZIP)
add_library(brenvelt::idn2 ALIAS PkgConfig::IDN2)
add_library(brenvelt::proxy ALIAS PkgConfig::LIBPROXY)
find_package(nlohmann_json 3 REQUIRED)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()
if(BRENVELT_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
