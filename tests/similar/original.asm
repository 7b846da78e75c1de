; maior: reads integers until a zero, then prints how many there were, their
; sum and the largest of them.
%include "conlib32.inc"

section .rodata
count_text:     db "lidos: ", 0
sum_text:       db "soma: ", 0
largest_text:   db "maior: ", 0

section .bss
values:         resd 64

section .text
global main
main:
        push    ebp
        mov     ebp, esp
        push    ebx
        push    esi
        call    read_values
        mov     esi, eax
        mov     eax, count_text
        mov     ebx, esi
        call    print_labelled
        mov     ecx, esi
        call    sum_values
        mov     ebx, eax
        mov     eax, sum_text
        call    print_labelled
        mov     ecx, esi
        call    largest_value
        mov     ebx, eax
        mov     eax, largest_text
        call    print_labelled
        pop     esi
        pop     ebx
        xor     eax, eax
        leave
        ret

; read_values: reads integers into values until a zero or the 64th; EAX: how many.
read_values:
        push    edi
        xor     edi, edi
.next:
        cmp     edi, 64
        je      .done
        call    read_int
        test    eax, eax
        jz      .done
        mov     [values + edi*4], eax
        inc     edi
        jmp     .next
.done:
        mov     eax, edi
        pop     edi
        ret

; sum_values: the sum of the first ECX values, in EAX.
sum_values:
        xor     eax, eax
        xor     edx, edx
.add:
        cmp     edx, ecx
        jge     .end
        add     eax, [values + edx*4]
        inc     edx
        jmp     .add
.end:
        ret

; largest_value: the largest of the first ECX values (0 for none), in EAX.
largest_value:
        xor     eax, eax
        test    ecx, ecx
        jz      .none
        mov     eax, [values]
        mov     edx, 1
.look:
        cmp     edx, ecx
        jge     .none
        cmp     [values + edx*4], eax
        jle     .smaller
        mov     eax, [values + edx*4]
.smaller:
        inc     edx
        jmp     .look
.none:
        ret

; print_labelled: prints the text at EAX, the integer in EBX and a line end.
print_labelled:
        call    print_string
        mov     eax, ebx
        call    print_int
        call    print_nl
        ret
