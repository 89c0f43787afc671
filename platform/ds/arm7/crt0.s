@ ARM7 start-up: stacks below the words the BIOS keeps at the end of work
@ RAM, a zeroed .bss, then arm7Main.
    .arm
    .section .crt0, "ax"
    .global _start
_start:
    msr cpsr_c, #0xD3               @ supervisor mode, IRQ and FIQ masked
    mov r0, #0x04000000
    mov r1, #0
    str r1, [r0, #0x208]            @ IME off
    ldr sp, =__svc_stack_top
    msr cpsr_c, #0xD2               @ IRQ mode
    ldr sp, =__irq_stack_top
    msr cpsr_c, #0xDF               @ system mode, still masked
    ldr sp, =__stack_top

    ldr r0, =__bss_start
    ldr r1, =__bss_end
    mov r2, #0
1:  cmp r0, r1
    strlo r2, [r0], #4
    blo 1b

    bl arm7Main
2:  b 2b
