"""What the kit's tools for a learner's program share: the fault report
(tools/fault-report), the linker's messages told again (tools/link-report)
and the debugger's setup (tools/kitgdb.py)."""
