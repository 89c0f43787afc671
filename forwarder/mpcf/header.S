@ The driver's DLDI header: what it is, where its parts lie, its entry points.
    .section .dldi_header, "ax"
    .global dldiHeader
dldiHeader:
    .word 0xBF8DA5ED            @ magic
    .ascii " Chishm\0"
    .byte 1                     @ version
    .byte DRIVER_SIZE_LOG2      @ from the build: log2 of the driver's size
    .byte 0x01                  @ fix every word that holds one of its addresses
    .byte DRIVER_SIZE_LOG2      @ the room it needs
name:
    .ascii "Brindlewick MPCF (GBA slot CF)"
    .space 48 - (. - name)
    .word __driver_start, __data_end
    .word 0, 0                  @ no glue
    .word 0, 0                  @ no global offset table
    .word __data_end, __data_end  @ no .bss
    .ascii "MPCF"
    .word 0x00000011            @ can read; GBA slot
    .word mpcfStartup, mpcfIsInserted, mpcfReadSectors, mpcfWriteSectors
    .word mpcfClearStatus, mpcfShutdown
