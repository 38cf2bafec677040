# Cross build for 64-bit Windows with Debian's mingw-w64 (GCC, posix threads).
#
#   cmake -S native -B build/windows -DCMAKE_TOOLCHAIN_FILE=native/cmake/mingw-w64.cmake
#
# Libraries are searched only in the mingw sysroot and in the Windows
# dependencies built by scripts/win-deps (KESTROVA_WIN_DEPS, default
# build/win-deps), never in the host's /usr. The runtime (libgcc, libstdc++,
# winpthread) is linked statically, so the executables need no DLL beside
# them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTROVA_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix variants: std::thread, std::jthread and std::mutex need the
# winpthreads threading model (the -win32 ones have none of them in GCC 12).
set(CMAKE_C_COMPILER ${KESTROVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTROVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTROVA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KESTROVA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KESTROVA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KESTROVA_WIN_DEPS)
  get_filename_component(KESTROVA_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../../build/win-deps" ABSOLUTE)
endif()
# try_compile projects read this file again; they get the same value.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTROVA_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTROVA_MINGW_TRIPLE} ${KESTROVA_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would answer with the host's libraries.
set(PKG_CONFIG_EXECUTABLE "" CACHE FILEPATH "" FORCE)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 and later: QueryInterruptTime, RegisterSuspendResumeNotification.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
