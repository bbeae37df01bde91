# Checks the Windows program's folder: every DLL that its program and DLLs import is part of
# Windows 10 and 11 or lies in the folder itself, and the WebView2 loader is there.
#   cmake -DFOLDER=<folder> -DOBJDUMP=<mingw objdump> -P check-folder.cmake
cmake_minimum_required(VERSION 3.25)
set(system_dlls
  advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll dwmapi.dll gdi32.dll
  iphlpapi.dll kernel32.dll msvcrt.dll normaliz.dll ole32.dll oleaut32.dll rpcrt4.dll
  secur32.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll winhttp.dll wldap32.dll
  ws2_32.dll)

if(NOT EXISTS "${FOLDER}/brenvelt-kassa.exe" OR NOT EXISTS "${FOLDER}/WebView2Loader.dll")
  message(FATAL_ERROR "${FOLDER} lacks brenvelt-kassa.exe or WebView2Loader.dll")
endif()
file(GLOB shipped RELATIVE "${FOLDER}" "${FOLDER}/*.exe" "${FOLDER}/*.dll")
string(TOLOWER "${shipped}" shipped_lower)
set(missing "")
foreach(file IN LISTS shipped)
  execute_process(COMMAND ${OBJDUMP} -p "${FOLDER}/${file}" OUTPUT_VARIABLE dump
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  set(names "")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "DLL Name: " "" name "${import}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" lower)
    list(APPEND names ${name})
    if(NOT lower IN_LIST system_dlls AND NOT lower IN_LIST shipped_lower
       AND NOT lower MATCHES "^api-ms-win-")
      list(APPEND missing "${file} -> ${name}")
    endif()
  endforeach()
  file(SIZE "${FOLDER}/${file}" size)
  list(JOIN names ", " names)
  message(STATUS "${file} (${size} bytes) imports: ${names}")
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "DLLs that are neither Windows' own nor in the folder:\n  ${missing}")
endif()
