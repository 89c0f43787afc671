@ ARM9 start-up: system mode with interrupts off, the program moved to where
@ it runs (forwarder.ld), a zeroed .bss and a stack.
    .arm
    .section .crt0, "ax"
    .global _start

_start:
    msr cpsr_c, #0xDF           @ system mode, IRQ and FIQ masked
    mov r0, #0x04000000
    mov r1, #0
    str r1, [r0, #0x208]        @ IME off
    ldr sp, =__stack_top
    ldr r0, =__load_start
    ldr r1, =__run_start
    ldr r2, =__run_end
1:  cmp r1, r2
    ldrlo r3, [r0], #4
    strlo r3, [r1], #4
    blo 1b
    ldr r0, =__bss_start
    ldr r1, =__bss_end
    mov r2, #0
2:  cmp r0, r1
    strlo r2, [r0], #4
    blo 2b
    ldr r0, =forwarderMain
    blx r0
3:  b 3b
