; The text of Ana's soma.
section .note.GNU-stack noalloc noexec nowrite progbits
section .rodata
global sum_text
sum_text:       db "A soma e ", 0
