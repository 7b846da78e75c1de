"""./kit check: programs checked against cram transcripts, a learner's own
program or a teacher's class of submissions, each program in a sandbox.

A case is a cram file (.t): commands after "  $ " with the output they must
print. cram runs it (its Python interface, cram.testfile), with
tools/check-case as its shell: that supervisor starts the case's commands in
the sandbox, with $PROG naming a script that starts the program under the
limits (check-program, a small C++ program: tools/runner/). What cram
compares is what reached it from the sandbox; the expected output stays
outside, where the program cannot read it.

The modules, in the order a check goes through them:
  cli      the command line and the limits
  cases    finding the cases and the submissions
  sandbox  the sandbox's rules: everything a program can see and do
  stage    the folder that the sandboxes see, and each submission's in it
  cgroup   the control groups that bound each sandbox as a whole
  run      building submissions, running cases, the slots of a class run
  report   what the kit prints and writes: diffs, the table, the CSV
  results  a shard's results in a file, and the merge of a class's shards
  result   the statuses of a case, declared once, and the records of
           a case and a submission that the reports read
  record   the record of a case that the supervisor and the programs'
           runners write
  child    how the supervisor starts its child

record and child are also loaded by tools/check-case, which starts once for
each case: it imports nothing else (dataclasses alone would cost it some
15 ms).
"""
