# The WebView2 SDK from NuGet (Microsoft.Web.WebView2, version pinned in webview2/WebView2Sdk.csproj),
# restored by `dotnet restore` into this build folder on first configure. It gives the headers
# (build/native/include), the x64 WebView2Loader.dll that ships beside the program, and the
# package's licence, which ships with it.
file(READ ${CMAKE_CURRENT_LIST_DIR}/webview2/WebView2Sdk.csproj _project)
if(NOT _project MATCHES "Include=\"Microsoft.Web.WebView2\" Version=\"([0-9.]+)\"")
  message(FATAL_ERROR "webview2/WebView2Sdk.csproj names no version of Microsoft.Web.WebView2")
endif()
set(BRENVELT_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(_restore ${CMAKE_BINARY_DIR}/webview2)
set(_sdk ${_restore}/packages/microsoft.web.webview2/${BRENVELT_WEBVIEW2_VERSION})

if(NOT EXISTS ${_sdk}/build/native/include/WebView2.h)
  find_program(DOTNET dotnet)
  if(NOT DOTNET)
    message(FATAL_ERROR "dotnet is needed to restore the WebView2 SDK (NuGet Microsoft.Web.WebView2)")
  endif()
  execute_process(COMMAND ${DOTNET} --version OUTPUT_VARIABLE _dotnet_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0 OR NOT _dotnet_version MATCHES "^([0-9]+)\\.")
    message(FATAL_ERROR "dotnet --version failed: ${_dotnet_version}")
  endif()
  set(_framework net${CMAKE_MATCH_1}.0)
  # A copy in the build folder, so that the restore's own files stay out of the sources.
  file(MAKE_DIRECTORY ${_restore})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/webview2/WebView2Sdk.csproj ${_restore}/WebView2Sdk.csproj
                 COPYONLY)
  message(STATUS "Restoring the WebView2 SDK ${BRENVELT_WEBVIEW2_VERSION} with dotnet")
  execute_process(
    COMMAND ${DOTNET} restore ${_restore}/WebView2Sdk.csproj --packages ${_restore}/packages
            -p:BrenveltTargetFramework=${_framework} --nologo
    RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0 OR NOT EXISTS ${_sdk}/build/native/include/WebView2.h)
    message(FATAL_ERROR "dotnet restore of the WebView2 SDK failed:\n${_output}")
  endif()
endif()

# The SDK's WebView2.h includes "EventToken.h", which mingw-w64 spells eventtoken.h.
set(_shim ${_restore}/include-shim)
file(MAKE_DIRECTORY ${_shim})
file(WRITE ${_shim}/EventToken.h.new "#pragma once\n#include <eventtoken.h>\n")
file(COPY_FILE ${_shim}/EventToken.h.new ${_shim}/EventToken.h ONLY_IF_DIFFERENT)

# The runtime version the SDK is made for, which the environment options report.
file(STRINGS ${_sdk}/build/native/include/WebView2EnvironmentOptions.h _target
     REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
if(NOT _target MATCHES "L\"([0-9.]+)\"")
  message(FATAL_ERROR "the WebView2 SDK's target runtime version was not found")
endif()

add_library(brenvelt_webview2_sdk INTERFACE)
target_include_directories(brenvelt_webview2_sdk SYSTEM
                           INTERFACE ${_sdk}/build/native/include ${_shim})
target_compile_definitions(brenvelt_webview2_sdk
                           INTERFACE BRENVELT_WEBVIEW2_TARGET_VERSION="${CMAKE_MATCH_1}")
set(BRENVELT_WEBVIEW2_LOADER ${_sdk}/runtimes/win-x64/native/WebView2Loader.dll)
# The loader's licence asks for its text to go with it, under a name that says whose it is.
configure_file(${_sdk}/LICENSE.txt ${_restore}/WebView2Loader-LICENSE.txt COPYONLY)
set(BRENVELT_WEBVIEW2_LICENSE ${_restore}/WebView2Loader-LICENSE.txt)
