# Shared part of the MinGW-w64 tool-chain files (mingw-i686.cmake,
# mingw-x86_64.cmake); FILETALLY_MINGW_TRIPLE names the target.
#
# The compilers are Debian's MinGW-w64 cross compilers in their "win32"
# thread model: Filetally runs one thread, so it needs no POSIX thread
# library.  Everything of the C and C++ runtime is linked statically, so
# filetally.exe needs no MinGW DLL beside it, only the system's own
# KERNEL32, VERSION and C runtime (msvcrt).

set(CMAKE_SYSTEM_NAME Windows)

# The test programs of the Windows builds (tests/CMakeLists.txt) are built
# with -DFILETALLY_MINGW_THREADS=posix instead: GoogleTest needs std::mutex,
# which the "win32" model lacks.  The same compiler otherwise.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FILETALLY_MINGW_THREADS)
if(NOT FILETALLY_MINGW_THREADS)
  set(FILETALLY_MINGW_THREADS win32)
endif()
set(CMAKE_C_COMPILER ${FILETALLY_MINGW_TRIPLE}-gcc-${FILETALLY_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${FILETALLY_MINGW_TRIPLE}-g++-${FILETALLY_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${FILETALLY_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FILETALLY_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
