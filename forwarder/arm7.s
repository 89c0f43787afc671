@ ARM7 program: moves itself to high main RAM, out of the way of a game's
@ ARM7 binary, which usually loads where this one did; says it is ready, and
@ waits for the ARM9 to name the binary to copy and start (boot.c).
    .arm
    .section .text
    .global _start

    .equ STUB_ADDRESS, 0x023FC000
    .equ MAILBOX, 0x023FBF00        @ state, source, destination, size, entry
    .equ MAILBOX_READY, 0x52445937
    .equ MAILBOX_GO, 0x474F3739
    .equ MAILBOX_DONE, 0x444F4E45

_start:
    msr cpsr_c, #0xDF               @ system mode, IRQ and FIQ masked
    mov r0, #0x04000000
    mov r1, #0
    str r1, [r0, #0x208]            @ IME off
    str r1, [r0, #0x210]            @ IE empty
    adr r0, stub
    adr r1, stubEnd
    ldr r2, =STUB_ADDRESS
1:  ldr r3, [r0], #4
    str r3, [r2], #4
    cmp r0, r1
    blo 1b
    ldr r0, =STUB_ADDRESS
    bx r0
    .ltorg

@ From here on the code runs at STUB_ADDRESS: position-independent, with its
@ constants inside it.
stub:
    ldr r4, mailbox
    ldr r0, ready
    str r0, [r4]
    ldr r5, go
2:  ldr r0, [r4]
    cmp r0, r5
    bne 2b
    ldmib r4, {r0, r1, r2, r3}      @ source, destination, size, entry
    cmp r0, r1
    beq 4f                          @ already in place in main RAM
3:  ldr r6, [r0], #4
    str r6, [r1], #4
    subs r2, r2, #4
    bgt 3b
4:  ldr r0, done
    str r0, [r4]
    bx r3
mailbox: .word MAILBOX
ready:   .word MAILBOX_READY
go:      .word MAILBOX_GO
done:    .word MAILBOX_DONE
stubEnd:
