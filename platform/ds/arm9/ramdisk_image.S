@ The test image's card: the file named by RAM_DISK_IMAGE, built in.
    .section .rodata.ramdisk, "a"
    .global dsRamDiskImage
    .global dsRamDiskImageSize
    .balign 4
dsRamDiskImage:
    .incbin RAM_DISK_IMAGE
dsRamDiskImageEnd:
    .balign 4
dsRamDiskImageSize:
    .word dsRamDiskImageEnd - dsRamDiskImage
