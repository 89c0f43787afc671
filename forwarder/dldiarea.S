@ The forwarder's driver area, holding the built-in card driver as built (at
@ its link base; dldi.c moves it before use). A flashcard's loader finds the
@ area by its header and may put its own driver here. Its room: 16 KiB.
    .section .dldi, "aw"
    .balign 4
    .global dldiArea
dldiArea:
    .incbin DLDI_DRIVER, 0, 15
    .byte DLDI_AREA_LOG2        @ the room this area offers
    .incbin DLDI_DRIVER, 16
    .fill (1 << DLDI_AREA_LOG2) - (. - dldiArea), 1, 0

@ The built-in driver once more, as built, to tell it from a patched-in one.
    .section .rodata.dldiBuiltIn, "a"
    .balign 4
    .global dldiBuiltIn, dldiBuiltInSize
dldiBuiltIn:
    .incbin DLDI_DRIVER
1:  .balign 4
dldiBuiltInSize:
    .word 1b - dldiBuiltIn
