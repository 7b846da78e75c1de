// The end guard: the kit links it right after each of a learner's objects, so
// that code which runs past the last instruction of its source (a main
// without a ret) stops here, with SIGILL, instead of running on into
// whatever the linker put next. The fault report knows the place by its name.
        .text
kit_ran_past_the_end:
        ud2
        .section .note.GNU-stack, "", @progbits
