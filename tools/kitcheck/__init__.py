"""./kit check: programs checked against cram transcripts, a learner's own
program or a teacher's class of submissions, each program in a sandbox.

A case is a cram file (.t): commands after "  $ " with the output they must
print. cram runs it (its Python interface, cram.testfile), with check-case
as its shell: that supervisor starts the case's commands in the sandbox,
with $PROG naming a script that starts the program under the limits
(check-program). Both start once for each case or program, so they are
small C++ programs (tools/runner/). What cram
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
"""
