/* The ARM7 program: loaded into shared work RAM at 0x037F8000, which runs
   straight on into the ARM7's own 64 KiB at 0x03800000. The BIOS keeps its
   interrupt words and supervisor stack at the very end. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
    wram : ORIGIN = 0x037F8000, LENGTH = 96K
}

__svc_stack_top = 0x0380FFDC;
__irq_stack_top = 0x0380FF80;
__stack_top = 0x0380FE80;

SECTIONS {
    .text : { KEEP(*(.crt0)) *(.text .text.*) *(.glue_7 .glue_7t .v4_bx) } > wram
    .rodata : ALIGN(4) { *(.rodata .rodata.*) } > wram
    .data : ALIGN(4) { *(.data .data.*) . = ALIGN(4); } > wram
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > wram
    ASSERT(__bss_end + 4K <= __stack_top, "the ARM7 program runs into its stack")
    /DISCARD/ : { *(.ARM.exidx* .ARM.attributes .comment .note*) }
}
