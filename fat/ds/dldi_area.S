@ The driver area a loader patches with a flashcard's DLDI driver: the
@ convention's 128-byte header and room for a driver of up to 32 KiB. Until
@ it is patched its driver ("DLDI") answers false to every call.
    .section .data.dldi, "aw"
    .align 2
    .global dldiArea
dldiArea:
    .word 0xBF8DA5ED            @ magic
    .ascii " Chishm\0"          @ signature
    .byte 1                     @ version
    .byte 7                     @ this stub's own size: 128 bytes
    .byte 0                     @ nothing to fix
    .byte 15                    @ room kept: 32 KiB
0:  .ascii "No driver"
    .space 48 - (. - 0b)
    .word dldiArea, dldiAreaEnd @ the area's address, which a patcher relocates to
    .word 0, 0                  @ interworking glue
    .word 0, 0                  @ global offset table
    .word 0, 0                  @ zero-filled data
    .ascii "DLDI"               @ io type of the unpatched stub
    .word 0                     @ features: none
    .word dldiStubFalse, dldiStubFalse, dldiStubFalse
    .word dldiStubFalse, dldiStubFalse, dldiStubFalse
    .space (1 << 15) - (. - dldiArea)
dldiAreaEnd:

    .text
    .arm
    .align 2
dldiStubFalse:
    mov r0, #0
    bx lr
