# Deployment data compiled into the client. The defaults are the demo deployment, so a plain
# build runs against the built-in demo site.
set(BRENVELT_SITE_DOMAIN "brenvelt.test" CACHE STRING "The maker's site domain (lower case)")
set(BRENVELT_APP_HOST "kassa.brenvelt.test" CACHE STRING "Host of the cashier application, a subdomain of the site domain")
set(BRENVELT_IDENTIFIER "test.brenvelt.kassa" CACHE STRING "Reverse-domain application identifier")
set(BRENVELT_UPDATE_PUBKEY "" CACHE STRING "base64 of the minisign public-key file; empty: the demo key of this build folder")
set(BRENVELT_BUNDLE_TYPE "nsis" CACHE STRING "Installer kind the client ships in: deb, rpm, appimage, msi, nsis or unknown")
# A release is built in a folder of its own with its version set here; the project's own version
# is the default.
set(BRENVELT_VERSION "${PROJECT_VERSION}" CACHE STRING "The client's version, a semantic version (major.minor.patch[-pre][+build])")

function(brenvelt_setting_error name value why)
  message(FATAL_ERROR "Build setting ${name}=\"${value}\" is not valid: ${why}")
endfunction()

# A DNS host name in lower case: dot-separated labels of a-z, 0-9 and inner hyphens.
set(_label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
foreach(name BRENVELT_SITE_DOMAIN BRENVELT_APP_HOST)
  if(NOT ${name} MATCHES "^${_label}(\\.${_label})*$")
    brenvelt_setting_error(${name} "${${name}}" "expected a host name in lower case, such as example.com")
  endif()
endforeach()
string(LENGTH "${BRENVELT_APP_HOST}" _host_length)
string(LENGTH ".${BRENVELT_SITE_DOMAIN}" _suffix_length)
math(EXPR _suffix_start "${_host_length} - ${_suffix_length}")
if(_suffix_start LESS 1)
  brenvelt_setting_error(BRENVELT_APP_HOST "${BRENVELT_APP_HOST}" "must be a proper subdomain of BRENVELT_SITE_DOMAIN (${BRENVELT_SITE_DOMAIN})")
endif()
string(SUBSTRING "${BRENVELT_APP_HOST}" ${_suffix_start} -1 _suffix)
if(NOT _suffix STREQUAL ".${BRENVELT_SITE_DOMAIN}")
  brenvelt_setting_error(BRENVELT_APP_HOST "${BRENVELT_APP_HOST}" "must be a proper subdomain of BRENVELT_SITE_DOMAIN (${BRENVELT_SITE_DOMAIN})")
endif()
if(NOT BRENVELT_IDENTIFIER MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  brenvelt_setting_error(BRENVELT_IDENTIFIER "${BRENVELT_IDENTIFIER}" "expected a reverse-domain identifier such as com.example.app")
endif()
if(NOT BRENVELT_BUNDLE_TYPE MATCHES "^(deb|rpm|appimage|msi|nsis|unknown)$")
  brenvelt_setting_error(BRENVELT_BUNDLE_TYPE "${BRENVELT_BUNDLE_TYPE}" "expected one of deb, rpm, appimage, msi, nsis, unknown")
endif()

# Semantic Versioning 2.0.0. CMake's regular expressions allow few groups, so the pre-release
# and build identifiers are checked one by one.
if(NOT BRENVELT_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
  brenvelt_setting_error(BRENVELT_VERSION "${BRENVELT_VERSION}" "expected a semantic version such as 1.2.3, 1.2.3-rc.1 or 1.2.3+build.5")
endif()
set(BRENVELT_VERSION_MAJOR ${CMAKE_MATCH_1})
set(BRENVELT_VERSION_MINOR ${CMAKE_MATCH_2})
set(BRENVELT_VERSION_PATCH ${CMAKE_MATCH_3})
set(_pre "${CMAKE_MATCH_4}")
set(_build "${CMAKE_MATCH_5}")
if(NOT _pre STREQUAL "")
  string(SUBSTRING "${_pre}" 1 -1 _pre)
  string(REPLACE "." ";" _identifiers "${_pre}.")
  list(POP_BACK _identifiers)  # the added dot makes an empty last item, so a trailing dot shows
  foreach(_identifier IN LISTS _identifiers)
    if(_identifier STREQUAL "" OR _identifier MATCHES "^0[0-9]+$")
      brenvelt_setting_error(BRENVELT_VERSION "${BRENVELT_VERSION}" "pre-release identifiers must be non-empty and numeric ones must not start with 0")
    endif()
  endforeach()
endif()
if(NOT _build STREQUAL "")
  string(SUBSTRING "${_build}" 1 -1 _build)
  string(REPLACE "." ";" _identifiers "${_build}.")
  list(POP_BACK _identifiers)
  foreach(_identifier IN LISTS _identifiers)
    if(_identifier STREQUAL "")
      brenvelt_setting_error(BRENVELT_VERSION "${BRENVELT_VERSION}" "build identifiers must be non-empty")
    endif()
  endforeach()
endif()
# Windows file properties hold four numbers of 16 bits each.
foreach(_part MAJOR MINOR PATCH)
  string(LENGTH "${BRENVELT_VERSION_${_part}}" _digits)
  if(_digits GREATER 5 OR BRENVELT_VERSION_${_part} GREATER 65535)
    brenvelt_setting_error(BRENVELT_VERSION "${BRENVELT_VERSION}" "major, minor and patch must each be at most 65535 (Windows file properties)")
  endif()
endforeach()
set(BRENVELT_VERSION_QUAD "${BRENVELT_VERSION_MAJOR}.${BRENVELT_VERSION_MINOR}.${BRENVELT_VERSION_PATCH}.0")

# Where the setup program downloads WebView2's Evergreen bootstrapper when the PC lacks the
# runtime, and whose Authenticode signature it must carry. Both end up on the helper's command
# line in the setup script: no quotes or backslashes, which would change how it splits.
set(BRENVELT_WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703" CACHE STRING "https URL of WebView2's Evergreen bootstrapper, which the setup program runs when the runtime is missing")
set(BRENVELT_WEBVIEW2_BOOTSTRAPPER_SIGNER "Microsoft Corporation" CACHE STRING "Common name of the certificate the bootstrapper must be signed with")
if(NOT BRENVELT_WEBVIEW2_BOOTSTRAPPER_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?([/?][!#-~]*)?$"
   OR BRENVELT_WEBVIEW2_BOOTSTRAPPER_URL MATCHES "\\\\")
  brenvelt_setting_error(BRENVELT_WEBVIEW2_BOOTSTRAPPER_URL "${BRENVELT_WEBVIEW2_BOOTSTRAPPER_URL}" "expected an https URL without spaces, quotes or backslashes")
endif()
if(BRENVELT_WEBVIEW2_BOOTSTRAPPER_SIGNER STREQUAL ""
   OR BRENVELT_WEBVIEW2_BOOTSTRAPPER_SIGNER MATCHES "[\"\\\\\t\r\n]"
   OR BRENVELT_WEBVIEW2_BOOTSTRAPPER_SIGNER MATCHES "^ | $")
  brenvelt_setting_error(BRENVELT_WEBVIEW2_BOOTSTRAPPER_SIGNER "${BRENVELT_WEBVIEW2_BOOTSTRAPPER_SIGNER}" "expected a certificate's common name, without quotes, backslashes, line breaks or surrounding spaces")
endif()
# NSIS reads "$" as the start of a variable.
string(REPLACE "$" "$$" BRENVELT_WEBVIEW2_BOOTSTRAPPER_URL_NSIS "${BRENVELT_WEBVIEW2_BOOTSTRAPPER_URL}")
string(REPLACE "$" "$$" BRENVELT_WEBVIEW2_BOOTSTRAPPER_SIGNER_NSIS "${BRENVELT_WEBVIEW2_BOOTSTRAPPER_SIGNER}")

# The demo deployment signs its releases with a key made here on first configure; only the
# public half is compiled in, and neither half leaves the build folder.
set(BRENVELT_DEMO_KEY_DIR "${CMAKE_BINARY_DIR}/demo-signing")
set(_pubkey "${BRENVELT_UPDATE_PUBKEY}")
if(_pubkey STREQUAL "")
  find_program(MINISIGN minisign REQUIRED)
  if(NOT EXISTS "${BRENVELT_DEMO_KEY_DIR}/update.pub")
    file(MAKE_DIRECTORY "${BRENVELT_DEMO_KEY_DIR}")
    execute_process(
      COMMAND ${MINISIGN} -G -W -p "${BRENVELT_DEMO_KEY_DIR}/update.pub" -s "${BRENVELT_DEMO_KEY_DIR}/update.key"
      RESULT_VARIABLE _result OUTPUT_QUIET ERROR_VARIABLE _error)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "minisign could not make the demo signing key: ${_error}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 "${BRENVELT_DEMO_KEY_DIR}/update.pub"
    OUTPUT_VARIABLE _pubkey RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "could not read the demo signing key ${BRENVELT_DEMO_KEY_DIR}/update.pub")
  endif()
endif()
# The comment line's length varies (minisign drops leading zeros of the key id), so the text is
# decoded and checked line by line: a comment, then the 56-character base64 of the 42-byte key.
set(_pubkey_error "expected the base64 text of a minisign public-key file (a comment line, then the key line)")
string(LENGTH "${_pubkey}" _pubkey_length)
math(EXPR _pubkey_rest "${_pubkey_length} % 4")
if(_pubkey_length EQUAL 0 OR NOT _pubkey_rest EQUAL 0 OR NOT _pubkey MATCHES "^[A-Za-z0-9+/]+=?=?$")
  brenvelt_setting_error(BRENVELT_UPDATE_PUBKEY "${_pubkey}" "${_pubkey_error}")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/generated/update_pubkey.b64" "${_pubkey}")
execute_process(COMMAND base64 -d "${CMAKE_BINARY_DIR}/generated/update_pubkey.b64"
  OUTPUT_VARIABLE _pubkey_file RESULT_VARIABLE _result ERROR_QUIET)
if(NOT _result EQUAL 0 OR NOT _pubkey_file MATCHES "^untrusted comment: [^\r\n]*\r?\nRW[A-Za-z0-9+/]+\r?\n?$")
  brenvelt_setting_error(BRENVELT_UPDATE_PUBKEY "${_pubkey}" "${_pubkey_error}")
endif()
string(REGEX REPLACE "^[^\n]*\n(RW[A-Za-z0-9+/]+).*$" "\\1" _pubkey_key_line "${_pubkey_file}")
string(LENGTH "${_pubkey_key_line}" _key_line_length)
if(NOT _key_line_length EQUAL 56)
  brenvelt_setting_error(BRENVELT_UPDATE_PUBKEY "${_pubkey}" "${_pubkey_error}")
endif()
set(BRENVELT_UPDATE_PUBKEY_EFFECTIVE "${_pubkey}")

configure_file(${CMAKE_SOURCE_DIR}/src/config/build_settings.hpp.in
  ${CMAKE_BINARY_DIR}/generated/config/build_settings.hpp @ONLY)
