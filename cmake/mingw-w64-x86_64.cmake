# Cross build of the Windows pieces with Debian's mingw-w64 (posix threads), tests run by wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRENVELT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRENVELT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRENVELT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRENVELT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRENVELT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static runtime (libstdc++, libgcc, winpthread), so that wine needs no DLLs of ours.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Vista and later: the API set the client relies on.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)

# Tests run through wine, with a prefix of their own inside the build folder; the wrapper makes
# it on first use, so test discovery and the tests themselves never touch the user's ~/.wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tests/os/wine-run")
