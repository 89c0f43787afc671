@ ARM9 start-up: tightly-coupled memories, stacks, the code that runs from
@ the instruction TCM, a zeroed .bss, the
@ constructors, dsStart, then main; power off when it returns. Entered in ARM state from the loader.
    .arm
    .section .crt0, "ax"
    .global _start

_start:
    msr cpsr_c, #0xD3               @ supervisor mode, IRQ and FIQ masked
    mov r0, #0x04000000
    mov r1, #0
    str r1, [r0, #0x208]            @ IME off

    @ Whatever protection unit and caches a loader left on go off, so that
    @ main RAM reads as the ARM7 wrote it. The 4 KiB data cache (4 segments
    @ of 32 lines of 32 bytes) is written back first, line by line.
    mov r1, #0                      @ segment << 30 | line << 5
5:  mcr p15, 0, r1, c7, c14, 2      @ clean and invalidate one line by index
    add r1, r1, #0x20
    tst r1, #0x400
    beq 5b
    bic r1, r1, #0x400
    adds r1, r1, #0x40000000        @ next segment; carry after the fourth
    bcc 5b
    mov r0, #0
    mcr p15, 0, r0, c7, c10, 4      @ drain the write buffer
    mcr p15, 0, r0, c7, c5, 0       @ empty the instruction cache
    mcr p15, 0, r0, c7, c6, 0       @ and the data cache
    mrc p15, 0, r0, c1, c0, 0
    bic r0, r0, #0x1000             @ instruction cache off
    bic r0, r0, #0x0005             @ protection unit and data cache off
    mcr p15, 0, r0, c1, c0, 0

    @ DTCM: 16 KiB at __dtcm_base; ITCM: 32 KiB mirrored over 32 MiB at 0.
    ldr r0, =__dtcm_base
    orr r0, r0, #0x0A               @ size field 5: 512 << 5 bytes
    mcr p15, 0, r0, c9, c1, 0
    mov r0, #0x20                   @ base 0, size field 16: 32 MiB
    mcr p15, 0, r0, c9, c1, 1
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #0x50000            @ DTCM and ITCM on
    bic r0, r0, #0xA0000            @ neither in load mode
    orr r0, r0, #0x2000             @ exception vectors at 0xFFFF0000 (BIOS)
    mcr p15, 0, r0, c1, c0, 0

    @ The BIOS's interrupt dispatch and SWIs run on the IRQ and supervisor
    @ stacks in DTCM, below the two words it keeps at its end.
    ldr sp, =__svc_stack_top
    msr cpsr_c, #0xD2               @ IRQ mode
    ldr sp, =__irq_stack_top
    msr cpsr_c, #0xDF               @ system mode, still masked
    ldr sp, =__stack_top

    ldr r0, =__itcm_load
    ldr r1, =__itcm_start
    ldr r2, =__itcm_end
6:  cmp r1, r2
    ldrlo r3, [r0], #4
    strlo r3, [r1], #4
    blo 6b

    ldr r0, =__bss_start
    ldr r1, =__bss_end
    mov r2, #0
1:  cmp r0, r1
    strlo r2, [r0], #4
    blo 1b

    ldr r4, =__init_array_start
    ldr r5, =__init_array_end
2:  cmp r4, r5
    bhs 3f
    ldr r0, [r4], #4
    blx r0
    b 2b

3:  bl dsStart
    ldr r0, =dsArgumentCount
    ldr r0, [r0]
    ldr r1, =dsArguments
    bl main
    bl dsPowerOff
4:  b 4b
