# Cross-compiling for x86-64 Windows with Debian's MinGW-w64 compiler (POSIX threads), and running
# what is built (the tests, GoogleTest's discovery of them) under Wine:
#
#   apt-get install g++-mingw-w64-x86-64-posix wine64 googletest
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
#   cmake --build build/windows -j2 && ctest --test-dir build/windows -j2
#
# The build is the portable runtime (Kestrane has no native runtime for Windows). GoogleTest is
# built from the sources that Debian's googletest package installs, for the target. The compiler's
# own libraries (libstdc++, libgcc, winpthreads) are linked statically into every program and DLL,
# so that Wine finds nothing missing; Kestrane's own DLLs land beside the programs that load them.
# Wine keeps its state (WINEPREFIX) in the build tree, created on the first run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,ALL")

# Every program and DLL in one directory: Windows looks for a program's DLLs beside it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin" CACHE PATH "")

set(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_COMMAND};-E;env;WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINEDEBUG=-all;/usr/lib/wine/wine64")
