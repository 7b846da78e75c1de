Two positive integers: main's frame holds them in its two cells, below the
saved frame pointer, and their sum follows. The addresses change from run to
run, and so may the saved frame pointer: the patterns marked (re) stand for
them. The rows are 4 bytes apart in a 32-bit program and 8 in a 64-bit one.

  $ printf '17\n25\n' | "$PROG"
  Stack Dump # 1
  [ER]BP = [0-9A-F]+ [ER]SP = [0-9A-F]+ (re)
    \+0  [0-9A-F]+  [0-9A-F]+ (re)
    -[48]  [0-9A-F]+  0+11 (re)
   +-(8|16)  [0-9A-F]+  0+19 (re)
  A soma e 42
