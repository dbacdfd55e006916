# Cross build for 32-bit Windows (the product) with Debian's MinGW-w64 tool
# chain, package g++-mingw-w64-i686:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DBUILD_TESTING=OFF
set(CMAKE_SYSTEM_PROCESSOR x86)
set(FILETALLY_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
