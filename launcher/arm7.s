@ ARM7 program: nothing to do, so it halts for good with interrupts off.
    .arm
    .section .text
    .global _start
_start:
    msr cpsr_c, #0xDF           @ system mode, IRQ and FIQ masked
    mov r0, #0x04000000
    mov r1, #0
    str r1, [r0, #0x208]        @ IME off
    str r1, [r0, #0x210]        @ IE empty: Halt never wakes
1:  swi 0x060000                @ BIOS Halt
    b 1b
