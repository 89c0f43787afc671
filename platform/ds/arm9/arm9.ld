/* The ARM9 program in main RAM (4 MiB in DS mode), entered 2 KiB in: the
   first 2 KiB of an ARM9 binary at ROM offset 0x4000-0x7FFF is the card's
   secure area, which the DS boot overwrites when it does not decrypt. The
   last 64 KiB are left to the firmware and the loader (user settings, the
   header copy, the argument area); the stack sits below them and the heap
   runs from the end of .bss to the stack's reserve. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
    ram : ORIGIN = 0x02000000, LENGTH = 4M - 64K
    itcm : ORIGIN = 0x01FF8000, LENGTH = 32K   /* the ITCM's last mirror below main RAM */
}

SECURE_AREA = 0x800;
__dtcm_base = 0x027C0000;
__irq_stack_top = __dtcm_base + 0x4000 - 0x100;
__svc_stack_top = __irq_stack_top - 0x800;
__stack_top = ORIGIN(ram) + LENGTH(ram);
__stack_size = 256K;

SECTIONS {
    /* Code that runs from the instruction TCM: the embedded filesystem's
       mount. First here so that its sections are not taken by .text; loaded
       after .data and copied to the TCM by crt0. */
    .itcm : AT(__itcm_load) ALIGN(4) {
        __itcm_start = .;
        *(.itcm .itcm.*)
        *(.text._Z11nitroFSInit*)
        . = ALIGN(4);
        __itcm_end = .;
    } > itcm

    .text : {
        . += SECURE_AREA;
        KEEP(*(.crt0))
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > ram
    .rodata : ALIGN(4) { *(.rodata .rodata.* .gnu.linkonce.r.*) } > ram
    .ARM.exidx : ALIGN(4) {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > ram
    .init_array : ALIGN(4) {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > ram
    .data : ALIGN(4) { *(.data .data.* .gnu.linkonce.d.*) . = ALIGN(4); } > ram
    __itcm_load = ALIGN(4);
    __binary_end = __itcm_load + SIZEOF(.itcm);

    .bss __binary_end (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.* .gnu.linkonce.b.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > ram

    __heap_start = ALIGN(__bss_end, 8);
    __heap_end = __stack_top - __stack_size;
    ASSERT(__heap_start < __heap_end, "the program leaves no room for its heap")

    /DISCARD/ : { *(.ARM.attributes .comment .note* .fini_array*) }
}
ASSERT(_start == ORIGIN(ram) + SECURE_AREA, "the entry point must follow the secure area")
