/* The ARM9 program, loaded at the start of main RAM. The binary runs up to the
   end of the path field, whose address the build gives as PATH_FIELD_ADDRESS:
   load address + (field's file offset - ARM9 ROM offset). */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
    ram : ORIGIN = 0x02000000, LENGTH = 4M
}

SECTIONS {
    .text : {
        KEEP(*(.crt0))
        *(.text .text.*)
    } > ram
    .rodata : { *(.rodata .rodata.*) } > ram
    .data : { *(.data .data.*) } > ram
    ASSERT(. <= PATH_FIELD_ADDRESS, "the launcher's code runs into its path field")

    .pathfield PATH_FIELD_ADDRESS : { KEEP(*(.pathfield)) } > ram
    ASSERT(pathField == PATH_FIELD_ADDRESS, "the path field is not where the installer writes")

    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > ram

    /* Clear of the area at the end of main RAM that loaders hand over in. */
    __stack_top = ORIGIN(ram) + LENGTH(ram) - 64K;

    /DISCARD/ : { *(.ARM.exidx* .ARM.attributes .comment .note*) }
}
ASSERT(_start == ORIGIN(ram) + 8, "the entry point must follow the 8 zero bytes")
