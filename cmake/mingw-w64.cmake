# Cross-builds renumbra.exe for 64-bit Windows with Debian's mingw-w64 (the posix thread model,
# so that std::thread works): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RENUMBRA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RENUMBRA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RENUMBRA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RENUMBRA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RENUMBRA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests built for Windows run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
