A negative integer: its cell holds it in two's complement.

  $ printf -- '-5\n3\n' | "$PROG"
  Stack Dump # 1
  [ER]BP = [0-9A-F]+ [ER]SP = [0-9A-F]+ (re)
    \+0  [0-9A-F]+  [0-9A-F]+ (re)
    -[48]  [0-9A-F]+  F+B (re)
   +-(8|16)  [0-9A-F]+  0+3 (re)
  A soma e -2
