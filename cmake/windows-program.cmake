# The Windows program: its resources (main icon and version from packaging/client_version.rc.in,
# the manifest from here), the GUI subsystem, and the folder that ships, which holds everything
# the program needs on a clean Windows 10 or 11 (x64).
set(BRENVELT_MANIFEST_FILE ${CMAKE_BINARY_DIR}/generated/brenvelt-kassa.manifest)
set(_rc ${CMAKE_BINARY_DIR}/generated/brenvelt-kassa.rc)
set(_version_rc ${CMAKE_BINARY_DIR}/generated/client_version.rc)
configure_file(${CMAKE_SOURCE_DIR}/src/shell/win32/app.manifest.in ${BRENVELT_MANIFEST_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/shell/win32/app.rc.in ${_rc} @ONLY)
set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS ${BRENVELT_MANIFEST_FILE})
set_source_files_properties(${_version_rc} PROPERTIES OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/icons/icon.ico)
target_sources(brenvelt-kassa PRIVATE ${_rc} ${_version_rc})
set_target_properties(brenvelt-kassa PROPERTIES WIN32_EXECUTABLE ON)

set(BRENVELT_WINDOWS_FOLDER ${CMAKE_BINARY_DIR}/brenvelt-kassa)
add_custom_target(windows-folder ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${BRENVELT_WINDOWS_FOLDER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BRENVELT_WINDOWS_FOLDER}
  # Without debug information: the build folder keeps the full program for debugging.
  COMMAND ${CMAKE_STRIP} --strip-debug -o ${BRENVELT_WINDOWS_FOLDER}/brenvelt-kassa.exe
          $<TARGET_FILE:brenvelt-kassa>
  # WebView2's loader is loaded at run time, so it is no DLL the linker knows of; the DLLs of
  # libraries linked as DLLs, if any, come with their targets.
  COMMAND ${CMAKE_COMMAND} -E copy ${BRENVELT_WEBVIEW2_LOADER} ${BRENVELT_WEBVIEW2_LICENSE}
          $<TARGET_RUNTIME_DLLS:brenvelt-kassa> ${BRENVELT_WINDOWS_FOLDER}/
  DEPENDS brenvelt-kassa
  COMMENT "Collecting the Windows program's folder in ${BRENVELT_WINDOWS_FOLDER}"
  COMMAND_EXPAND_LISTS VERBATIM)
