@ The path field. The installer writes the game image's path here and the
@ loader brings it to RAM with the rest of the binary; the linker script fixes
@ its address. Byte-aligned: the field's place in the image is not ours to pick.
    .section .pathfield, "a"
    .global pathField
pathField:
    .space PATH_FIELD_SIZE
    .size pathField, PATH_FIELD_SIZE
