# Cross build for 32-bit Windows with mingw-w64 (Debian's g++-mingw-w64-i686).
# The -posix compilers carry the thread model that GoogleTest's std::mutex needs.
# Programs are linked statically (see the top-level CMakeLists.txt), so none of
# them needs a mingw DLL under Wine or on Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZORVA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORVA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZORVA_MINGW_TRIPLE})
# Build-time tools (Python for the generators) come from the host; libraries and
# headers only from the mingw tree.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime everywhere, also for try_compile checks.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# No CMAKE_CROSSCOMPILING_EMULATOR: test programs run under Wine only through
# scripts that make their own prefix (never the user's ~/.wine).
