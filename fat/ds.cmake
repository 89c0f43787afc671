# The DS program with our storage stack: "fat:" on a loader-patched DLDI
# driver or on the GBA-slot CompactFlash card. Included by platform/ds's
# CMakeLists.txt; gives the ARM9 program arm9-storage and the program image
# images/Brindlewick.nds.
set(_storage ${CMAKE_CURRENT_LIST_DIR})
set(_storage_sources
  ${_storage}/blockdev_memory.cpp ${_storage}/cflash.cpp ${_storage}/dldi.cpp
  ${_storage}/fat_cache.cpp ${_storage}/fat_dir.cpp ${_storage}/fat_file.cpp
  ${_storage}/fat_names.cpp ${_storage}/fat_path.cpp ${_storage}/fat_table.cpp
  ${_storage}/fat_volume.cpp ${_storage}/fat_devoptab.cpp
  ${_storage}/ds/storage_fat.cpp ${_storage}/ds/dldi_area.S)
_arm9_program(arm9-storage ${_storage_sources})
target_include_directories(arm9-storage PRIVATE ${_storage})
_program_code(code-storage arm9-storage)
_images(images code-storage)

# The frame benchmark (bench/ds): this program with a main that times the
# card, a straight copy and a whole install, and buttons that answer at once.
# Built when asked for (bench/ds_frames), into images-bench/Brindlewick.nds.
get_target_property(_platform_sources ds_platform SOURCES)
list(FILTER _platform_sources EXCLUDE REGEX "/arm9/keys\\.cpp$")
add_library(ds_platform_bench STATIC EXCLUDE_FROM_ALL ${_platform_sources} ${_root}/bench/ds/keys.cpp)
target_link_libraries(ds_platform_bench PRIVATE ds_arm9)
target_include_directories(ds_platform_bench PRIVATE ${_root}/bench/ds)
# The system's main under another name, so that the benchmark can time the
# start-up to the main menu and go on when it returns: renamed in its object,
# as the host build renames it (platform/host/routing.syms).
add_library(bench_system_main OBJECT EXCLUDE_FROM_ALL ${_root}/console/main.cpp)
target_include_directories(bench_system_main PRIVATE ${_root}/core ${_root}/console)
target_link_libraries(bench_system_main PRIVATE ds_arm9)
set(_bench_main ${CMAKE_BINARY_DIR}/bench_system_main.o)
add_custom_command(OUTPUT ${_bench_main}
  COMMAND ${CMAKE_OBJCOPY} --redefine-sym main=_Z15brindlewickMainiPPc
          $<TARGET_OBJECTS:bench_system_main> ${_bench_main}
  DEPENDS $<TARGET_OBJECTS:bench_system_main>
  VERBATIM)
set_source_files_properties(${_bench_main} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
add_executable(arm9-bench EXCLUDE_FROM_ALL ${_ds}/arm9/crt0.s ${_storage_sources}
  ${_root}/bench/ds/frames.cpp ${_bench_main})
target_include_directories(arm9-bench PRIVATE ${_storage} ${_root}/core ${_root}/console ${_root}/bench/ds
  ${_ds}/portable)
target_link_libraries(arm9-bench PRIVATE ds_arm9
  -Wl,--start-group ds_system ds_platform_bench c m gcc -Wl,--end-group)
set_target_properties(arm9-bench PROPERTIES SUFFIX ".elf" LINKER_LANGUAGE C
  LINK_DEPENDS ${_ds}/arm9/arm9.ld)
_program_code(code-bench arm9-bench)
_images(images-bench code-bench)
add_custom_target(images-bench DEPENDS ${CMAKE_BINARY_DIR}/images-bench/Brindlewick.nds)
