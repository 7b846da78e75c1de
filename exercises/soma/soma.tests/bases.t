read_int takes hexadecimal (0x10) and octal (010) as well.

  $ printf '0x10\n010\n' | "$PROG"
  Stack Dump # 1
  [ER]BP = [0-9A-F]+ [ER]SP = [0-9A-F]+ (re)
    \+0  [0-9A-F]+  [0-9A-F]+ (re)
    -[48]  [0-9A-F]+  0+10 (re)
   +-(8|16)  [0-9A-F]+  0+8 (re)
  A soma e 24
