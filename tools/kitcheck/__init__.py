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

The modules, from the command line down to the records (each imports only
those below it):
  cli      the start: the command line read, the check run, how the kit ends
  run      building submissions, running cases
  schedule the slots of a class run: builds, then cases, each in the next
           free slot
  outputs  everything written from the results, where the options ask for
           it, and what a learner reads as the cases run
  formats  the formats that graders read: the kit's JSON, JUnit, TAP,
           Gradescope's
  report   what the reports say: why a case ended, the table's rows, a
           readable diff, a student's report
  page     the teacher's page of a class, one self-contained file
  summary  the class at a glance: each case's pass rate, the scores' spread
  similarity  submissions alike after what copying changes (--similar)
  results  a shard's results in a file, the merge of a class's shards, and
           a class's results with some submissions checked again (--only)
  files    writing an output so that nothing a program did redirects it
  cases    finding the cases and the submissions
  stage    the folder that the sandboxes see, and each submission's in it
  cgroup   the control groups that bound each sandbox as a whole
  sandbox  the sandbox's rules (everything a program can see and do) and
           the limits
  result   the statuses of a case, declared once, and the records of
           a case and a submission that the reports read
  record   the record of a case that the supervisor and the programs'
           runners write
  usage    the command line's usage text, options and usage error
  text     names as the kit shows them
"""
