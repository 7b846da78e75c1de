/* The bits of the x86 flags word that the libraries name: the seven that
 * the register dump shows, and the two that the entry layers clear (TF, which
 * a debugger's single step leaves in a saved flags word, and AC, alignment
 * checks). Read by the assembler and by C++ alike. */
#pragma once

#define FLAG_CF 0x1
#define FLAG_PF 0x4
#define FLAG_AF 0x10
#define FLAG_ZF 0x40
#define FLAG_SF 0x80
#define FLAG_TF 0x100
#define FLAG_DF 0x400
#define FLAG_OF 0x800
#define FLAG_AC 0x40000
