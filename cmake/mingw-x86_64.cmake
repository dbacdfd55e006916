# Cross build for 64-bit Windows with Debian's MinGW-w64 tool chain, package
# g++-mingw-w64-x86-64:
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DBUILD_TESTING=OFF
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(FILETALLY_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
