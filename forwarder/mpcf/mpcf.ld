/* A DLDI driver is linked for the conventional base and moved where it goes. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)

SECTIONS {
    .driver 0xBF800000 : {
        __driver_start = .;
        KEEP(*(.dldi_header))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    }
    .bss : { *(.bss .bss.* COMMON) }
    ASSERT(SIZEOF(.bss) == 0, "the card driver must have no .bss")
    ASSERT(__data_end - __driver_start <= (1 << DRIVER_SIZE_LOG2), "the card driver outgrew its size")
    /DISCARD/ : { *(.ARM.exidx* .ARM.attributes .comment .note*) }
}
