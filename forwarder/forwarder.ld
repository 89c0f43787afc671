/* The ARM9 program. The image loads it at the start of main RAM, entered
   past the secure area; start-up
   moves all but itself, the card driver's area and the path field to
   RUN_ADDRESS, high in main RAM,
   so that a game's ARM9 binary can be loaded where this one was. The binary
   runs up to the end of the path field, whose address the build gives as
   PATH_FIELD_ADDRESS: load address + (field's file offset - ARM9 ROM offset). */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

LOAD_ADDRESS = 0x02000000;
SECURE_AREA = 0x800;
RUN_ADDRESS = 0x023C0000;  /* up to the stack; boot.c keeps games below 0x023A0000 */

SECTIONS {
    /* The first 2 KiB of an ARM9 binary at ROM offset 0x4000-0x7FFF is the
       card's secure area, which the DS boot overwrites when it does not
       decrypt: it holds nothing, and the code starts after it. */
    .crt0 LOAD_ADDRESS : { . += SECURE_AREA; KEEP(*(.crt0)) }
    /* The card driver's area stays where loaders find and patch it. */
    .dldi : ALIGN(4) { *(.dldi) }

    /* One section, so that the whole moved part has one load address. */
    .text RUN_ADDRESS : AT(LOAD_ADDRESS + SIZEOF(.crt0) + SIZEOF(.dldi)) {
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(4);
    }
    __load_start = LOADADDR(.text);
    __run_start = ADDR(.text);
    __run_end = ADDR(.text) + SIZEOF(.text);
    ASSERT(LOADADDR(.text) + SIZEOF(.text) <= PATH_FIELD_ADDRESS,
           "the forwarder's code runs into its path field")

    .pathfield PATH_FIELD_ADDRESS : AT(PATH_FIELD_ADDRESS) { KEEP(*(.pathfield)) }
    ASSERT(pathField == PATH_FIELD_ADDRESS, "the path field is not where the installer writes")

    .bss __run_end (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }

    /* Below the ARM7's mailbox and code (arm7.s) and the area at the end of
       main RAM that loaders hand over in. */
    __stack_top = 0x023F0000;
    ASSERT(__bss_end <= __stack_top - 0x4000, "the forwarder leaves its stack no room")

    /DISCARD/ : { *(.ARM.exidx* .ARM.attributes .comment .note*) }
}
ASSERT(_start == LOAD_ADDRESS + SECURE_AREA, "the entry point must follow the secure area")
