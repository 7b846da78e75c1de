"""The registers laid out as the register dump (dump_regs) lays them out, for
the debugger's `regs` and for a fault report's registers of the learner's
taken from a routine's entry frame."""

import re

# The flags that the register dump names, in its order.
SHOWN_FLAGS = ("OF", "DF", "SF", "ZF", "AF", "PF", "CF")

ROWS = {
    4: [("EAX", "EBX", "ECX", "EDX"), ("ESI", "EDI", "EBP", "ESP")],
    8: [("RAX", "RBX", "RCX", "RDX"), ("RSI", "RDI", "RBP", "RSP"), ("R8", "R9", "R10", "R11"),
        ("R12", "R13", "R14", "R15")],
}


def read_defines(header, prefix):
    """{name: value} from a header's lines #define PREFIXNAME VALUE."""
    with open(header, encoding="ascii") as f:
        return {name: int(value, 0) for name, value in re.findall(r"#define %s(\w+) (\w+)" % prefix, f.read())}


def layout(value, word_bytes, flag_bits):
    """The lines of the dump, without their line ends, from value(NAME), NAME
    as the dump writes it (EAX, R8, EIP, FLAGS)."""
    digits = 2 * word_bytes
    lines = [" ".join("%-3s = %0*X" % (name, digits, value(name)) for name in row) for row in ROWS[word_bytes]]
    pc, flags = "RIP" if word_bytes == 8 else "EIP", value("FLAGS")
    lines.append("%s = %0*X FLAGS = %04X" % (pc, digits, value(pc), flags) +
                 "".join(" " + name if flags & flag_bits[name] else "   " for name in SHOWN_FLAGS))
    return lines
