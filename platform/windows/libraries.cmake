# The libraries of the Windows build, as scripts/install-windows-deps leaves
# them: Debian has no mingw build of these, so header-only ones are taken
# from Debian's own headers, the rest from its source packages.
set(_deps ${BRINDLEWICK_WINDOWS_DEPS})
file(GLOB _httplib_dirs ${_deps}/httplib-*)
list(SORT _httplib_dirs)
list(GET _httplib_dirs -1 _httplib)
if(NOT EXISTS ${_httplib}/httplib.h)
  message(FATAL_ERROR "cpp-httplib's header is missing: run scripts/install-windows-deps")
endif()
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE ${_httplib})
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)
# Header-only: Debian's headers, seen through a folder of their own so that
# nothing else of /usr/include reaches a Windows compile.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${_deps}/headers)
add_library(brindlewick_stb STATIC ${PROJECT_SOURCE_DIR}/platform/windows/stb.c)
target_include_directories(brindlewick_stb SYSTEM PUBLIC ${_deps}/headers)
target_compile_definitions(brindlewick_stb PUBLIC STBI_WINDOWS_UTF8)
target_compile_options(brindlewick_stb PRIVATE -w)
add_library(PkgConfig::STB ALIAS brindlewick_stb)
find_library(_imagequant imagequant REQUIRED)
find_path(_imagequant_include libimagequant.h REQUIRED)
add_library(PkgConfig::IMAGEQUANT STATIC IMPORTED)
set_target_properties(PkgConfig::IMAGEQUANT PROPERTIES IMPORTED_LOCATION ${_imagequant}
  INTERFACE_INCLUDE_DIRECTORIES ${_imagequant_include})
