The sum of 17 and 25.

  $ printf '17\n25\n' | "$PROG"
  42
