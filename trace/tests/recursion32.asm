; Factorials by recursion, with a frame pointer and without.
%include "conlib32.inc"
section .text
global main
main:
        push    dword 10
        call    factorial_framed
        add     esp, 4
        call    print_int
        call    print_nl
        mov     ecx, 12
        call    factorial_bare
        call    print_int
        call    print_nl
        xor     eax, eax
        ret
factorial_framed:                       ; EAX = [EBP+8]!, with EBP as the frame pointer
        push    ebp
        mov     ebp, esp
        push    ebx
        mov     ebx, [ebp+8]
        mov     eax, 1
        cmp     ebx, 1
        jle     .done
        lea     eax, [ebx-1]
        push    eax
        call    factorial_framed
        add     esp, 4
        imul    eax, ebx
.done:  pop     ebx
        pop     ebp
        ret
factorial_bare:                         ; EAX = ECX!, the stack pointer alone
        mov     eax, 1
        cmp     ecx, 1
        jle     .done
        push    ecx
        dec     ecx
        call    factorial_bare
        pop     ecx
        imul    eax, ecx
.done:  ret
