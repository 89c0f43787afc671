# The DS program with our storage stack: "fat:" on a launcher-patched DLDI
# driver or on the GBA-slot CompactFlash card. Included by platform/ds's
# CMakeLists.txt; gives the ARM9 program arm9-storage and
# images-storage/Brindlewick.nds.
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
_images(images-storage code-storage)
add_custom_target(images-storage ALL DEPENDS ${CMAKE_BINARY_DIR}/images-storage/Brindlewick.nds)
