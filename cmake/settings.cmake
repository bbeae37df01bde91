# Deployment data compiled into the client. The defaults are the demo deployment, so a plain
# build runs against the built-in demo site.
set(BRENVELT_SITE_DOMAIN "brenvelt.test" CACHE STRING "The maker's site domain (lower case)")
set(BRENVELT_APP_HOST "kassa.brenvelt.test" CACHE STRING "Host of the cashier application, a subdomain of the site domain")
set(BRENVELT_IDENTIFIER "test.brenvelt.kassa" CACHE STRING "Reverse-domain application identifier")
set(BRENVELT_UPDATE_PUBKEY "" CACHE STRING "base64 of the minisign public-key file (152 characters); empty: the demo key of this build folder")
set(BRENVELT_BUNDLE_TYPE "nsis" CACHE STRING "Installer kind the client ships in: deb, rpm, appimage, msi, nsis or unknown")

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

# The demo deployment signs its releases with a key made here on first configure; only the
# public half is compiled in, and neither half leaves the build folder.
set(BRENVELT_DEMO_KEY_DIR "${CMAKE_BINARY_DIR}/demo-signing")
set(_pubkey "${BRENVELT_UPDATE_PUBKEY}")
if(_pubkey STREQUAL "" AND NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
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
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  string(LENGTH "${_pubkey}" _pubkey_length)
  if(NOT _pubkey_length EQUAL 152 OR NOT _pubkey MATCHES "^[A-Za-z0-9+/]+=*$")
    brenvelt_setting_error(BRENVELT_UPDATE_PUBKEY "${_pubkey}" "expected the 152-character base64 text of a minisign public-key file")
  endif()
endif()
set(BRENVELT_UPDATE_PUBKEY_EFFECTIVE "${_pubkey}")

configure_file(${CMAKE_SOURCE_DIR}/src/config/build_settings.hpp.in
  ${CMAKE_BINARY_DIR}/generated/config/build_settings.hpp @ONLY)
