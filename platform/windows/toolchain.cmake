# Windows x64 from Linux: Debian's mingw-w64 with the posix thread model
# (std::thread, std::mutex), linked statically so that the exe imports only
# what Windows itself has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_OBJCOPY ${_mingw}-objcopy CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Windows 10 and later (cpp-httplib wants it); no DLL of GCC's runtime.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)
# Sizes past 4 GiB: struct stat and stat() become mingw's _stat64, off_t 64 bits.
add_compile_definitions(_FILE_OFFSET_BITS=64)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Build-time tools (the image makers) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)

# What scripts/install-windows-deps builds and unpacks: GoogleTest,
# libimagequant, cpp-httplib's single header, the header-only libraries.
if(DEFINED ENV{BRINDLEWICK_WINDOWS_DEPS})
  set(BRINDLEWICK_WINDOWS_DEPS $ENV{BRINDLEWICK_WINDOWS_DEPS})
else()
  set(BRINDLEWICK_WINDOWS_DEPS $ENV{HOME}/.cache/brindlewick/windows)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${BRINDLEWICK_WINDOWS_DEPS}/prefix)
