"""The kit's debugger setup for a learner's program, in Python: gdb loads it
through build/lib/kit.gdb (tools/kit.gdb.in), which calls setup() with what
the build knows: the library's routines, the folders of its code and the
header of the flag bits.

What it gives `./kit debug`:
- the library's routines and their C++ halves are stepped over, never into;
- an unwinder that finds the learner's frames by their return addresses
  (NASM leaves no call-frame information), which ends the backtrace at main;
- "finish" anywhere in a routine runs back to the learner's code;
- no stop with a SIGTRAP of the trap flag that single steps left set
  (TrapFlag);
- `regs`, the registers laid out as the register dump lays them out;
- at each stop, the program's unfinished line waiting in the C library's
  buffer.
"""

import atexit
import json
import os
import re
import shutil
import subprocess
import tempfile

import gdb
from gdb.FrameDecorator import FrameDecorator
from gdb.unwinder import Unwinder, register_unwinder

from kitlib import registers
from kitlib.calls import LONGEST_CALL, call_before

FLAG_BITS = {}


def glob_escaped(text):
    return "".join("[" + c + "]" if c in "*?[" else c for c in text)


def skip_library(routines_pattern, code_dirs):
    """The library is stepped over, never into: its routines (which have no
    line numbers, so that "step" at a call to one goes to the next line, as
    "next" does), and the C++ halves they call, in any file below the folders
    of the library's code in the kit's sources. A file pattern's * does not
    cross a /, hence one pattern for each depth. (Through Python, which keeps
    gdb from announcing each rule.)"""
    gdb.execute("skip -rfu ^(%s)$" % routines_pattern, to_string=True)
    for folder in code_dirs:
        for depth in range(1, 4):
            gdb.execute("skip -gfi " + glob_escaped(folder) + "/*" * depth, to_string=True)


def is_learner_code(address):
    """The learner's code: what NASM assembled, the lines of included files
    and their macros among it."""
    symtab = gdb.find_pc_line(address).symtab
    return symtab is not None and (symtab.producer or "").startswith("NASM")


def called_function(inferior, address, word_bytes):
    """Whether `address` is where a call returns to: the direct call's
    target, True for a call through a register or memory, None for no
    call."""
    try:
        code = bytes(inferior.read_memory(address - LONGEST_CALL, LONGEST_CALL))
    except gdb.MemoryError:
        return None
    call = call_before(code, address, word_bytes)
    if call is None:
        return None
    return True if call.target is None else call.target


def symbol_of(address):
    """What gdb knows of an address: "main + 4 in section .text", or
    nothing."""
    return gdb.execute("info symbol %d" % address, to_string=True)


def is_code_outside_learners(address):
    """Whether an address outside the learner's code may be code: it lies in
    a .text section, or somewhere gdb knows nothing of, as the C library under
    qemu-i386's gdb stub, which does not tell gdb the shared libraries."""
    symbol = symbol_of(address)
    return symbol.startswith("No symbol") or " in section .text" in symbol


class FrameId:
    def __init__(self, sp, pc=None):
        self.sp = sp
        if pc is not None:
            self.pc = pc


class Registers:
    """The names of one word size's registers."""

    def __init__(self, architecture):
        if architecture.name() == "i386":
            self.word_bytes, self.pc, self.sp = 4, "eip", "esp"
            self.kept = ("ebx", "ebp", "esi", "edi")
        else:
            self.word_bytes, self.pc, self.sp = 8, "rip", "rsp"
            self.kept = ("rbx", "rbp", "r12", "r13", "r14", "r15")


class LearnerFrames(Unwinder):
    """Frames of the learner's code, with or without a frame pointer, 32- or
    64-bit. NASM leaves no call-frame information, and gdb's guess from a
    frame pointer or from the stack pointer changes with each push and with a
    routine's RET N, so that "next" lost its frame and ran away. Here a frame
    is found by its return address: the first word at or above the stack
    pointer that follows a call in the learner's code to a function that
    starts at or before the frame's code (or a call through a register or
    memory), or for the outermost of them (main), a call from outside the
    learner's code. The frame is known by where that return address lies,
    whatever the function pushes or pops.

    The same search finds the caller of code that gdb knows nothing of (the C
    library under qemu-i386's gdb stub, which does not tell gdb the shared
    libraries): the first return address into code with line numbers, the
    library's C++ or the learner's, so that a backtrace from a program
    interrupted while it waits for input reaches main there too."""

    SCAN_BYTES = 65536

    def __init__(self):
        super().__init__("kit: the learner's assembly")

    def __call__(self, pending_frame):
        try:
            names = Registers(pending_frame.architecture())
            pc = pending_frame.read_register(names.pc)
            if is_learner_code(int(pc)):
                is_return = self.learner_return
            elif gdb.find_pc_line(int(pc)).symtab is None and symbol_of(int(pc)).startswith("No symbol"):
                is_return = self.known_return
            else:
                return None
            sp = pending_frame.read_register(names.sp)
            found = self.return_address(int(pc), int(sp), names.word_bytes, is_return)
            if found is None:
                return None
            slot, return_address, function = found
            cfa = gdb.Value(slot + names.word_bytes).cast(sp.type)
            if function is not None:
                function = gdb.Value(function).cast(pc.type)
            info = pending_frame.create_unwind_info(FrameId(cfa, function))
            info.add_saved_register(names.pc, gdb.Value(return_address).cast(pc.type))
            info.add_saved_register(names.sp, cfa)
            for name in names.kept:
                info.add_saved_register(name, pending_frame.read_register(name))
            return info
        except gdb.error:
            return None

    @staticmethod
    def learner_return(inferior, word, pc, word_bytes):
        """Whether `word` returns from a call in the learner's code to a
        function at or before `pc` (or through a register or memory), or from
        main's call: the called function's address, True when it is not
        known, or None."""
        if is_learner_code(word):
            target = called_function(inferior, word, word_bytes)
            if target is True or (target is not None and target <= pc and is_learner_code(target)):
                return target
        elif called_function(inferior, word, word_bytes) and is_code_outside_learners(word):
            return True
        return None

    @staticmethod
    def known_return(inferior, word, pc, word_bytes):
        """Whether `word` returns from a call in code with line numbers: True
        or None."""
        if gdb.find_pc_line(word).symtab is not None and called_function(inferior, word, word_bytes):
            return True
        return None

    def return_address(self, pc, sp, word_bytes, is_return):
        """(slot, return address, the called function's address or None) for
        the frame whose code is at `pc` and stack at `sp`: the first word that
        is_return accepts. None when there is none."""
        inferior = gdb.selected_inferior()
        address = sp - sp % word_bytes
        end = sp + self.SCAN_BYTES
        while address < end:
            # Read up to the end of the page, which may be the stack's end.
            chunk_end = min(end, (address | 4095) + 1)
            try:
                words = bytes(inferior.read_memory(address, chunk_end - address))
            except gdb.MemoryError:
                return None
            for at in range(0, len(words) - word_bytes + 1, word_bytes):
                word = int.from_bytes(words[at:at + word_bytes], "little")
                function = is_return(inferior, word, pc, word_bytes) if word > 7 else None
                if function is not None:
                    return address + at, word, None if function is True else function
            address = chunk_end
        return None


def returns_from_the_program(pc):
    """Whether the instruction at `pc` is a RET of the learner's code that
    returns to code that is not the learner's: main's, to the C library."""
    architecture = gdb.selected_frame().architecture()
    if not is_learner_code(pc) or architecture.disassemble(pc)[0]["asm"].split()[:1] != ["ret"]:
        return False
    names = Registers(architecture)
    sp = int(gdb.parse_and_eval("$" + names.sp))
    word = int.from_bytes(bytes(gdb.selected_inferior().read_memory(sp, names.word_bytes)), "little")
    return not is_learner_code(word)


class BeforeStep(gdb.Command):
    """What the kit does before "step" and "next" (kit.gdb's hooks): Linux
    forgets a trap flag that an earlier single step left set (TrapFlag);
    at main's RET, the program runs to its end, since beyond it lies the C
    library, which has no lines to stop at (the step itself then finds no
    program to step)."""

    def __init__(self):
        super().__init__("kit-before-step", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        TrapFlag.settle()
        try:
            leaving = returns_from_the_program(int(gdb.parse_and_eval("$pc")))
        except gdb.error:
            return
        if leaving:
            gdb.execute("continue")


class NamedAsGdbNamesIt(FrameDecorator):
    """A frame as bt shows it without frame filters: a function of the
    library's C++ by its name alone, without its parameters' types."""

    def function(self):
        return self.inferior_frame().name() or super().function()


class EndAtMain:
    """The backtrace ends at main: the frames of the C library that called
    it (or under qemu-i386's gdb stub, addresses that gdb knows nothing of)
    are none of the learner's business. `bt -no-filters` shows them."""

    def __init__(self):
        self.name = "kit: the backtrace ends at main"
        self.priority = 100
        self.enabled = True
        gdb.frame_filters[self.name] = self

    def filter(self, frames):
        for decorator in frames:
            yield NamedAsGdbNamesIt(decorator)
            frame = decorator.inferior_frame()
            older = frame.older()
            if is_learner_code(frame.pc()) and (older is None or not is_learner_code(older.pc())):
                return


def select_frame_below_learner():
    """"finish" anywhere in a routine, its C++ half included, runs to the
    learner's code after the call: it finishes the routine's frame, the one
    just below the learner's."""
    frame = gdb.selected_frame()
    while not is_learner_code(frame.pc()):
        older = frame.older()
        if older is None:
            return
        if is_learner_code(older.pc()):
            frame.select()
            return
        frame = older


class TrapFlag:
    """A program stops with the trap flag clear, and resumes without a
    trap of it.

    Linux, single-stepping an instruction right after a single-stepped
    POPF (a routine's last two, where "step" from its first instruction
    goes), takes the TF that it sets for the step for the program's own:
    it stays set when gdb next lets the program run, and the next
    instruction then stops it with SIGTRAP (in the routine that "step" or
    "next" steps over after this one). Linux has a TF of its own in that
    state only until the program runs on without single steps; the program
    itself sees TF set at the stop. So: at a stop, TF is cleared
    (clear_at_stop), and before the next command that single-steps, the
    program runs on without a single step and no instruction run (settle):
    a jump to where it is, onto a breakpoint there."""

    left_on = False

    @classmethod
    def clear_at_stop(cls, event):
        try:
            if int(gdb.parse_and_eval("$eflags")) & FLAG_BITS["TF"]:
                gdb.execute("set $eflags = $eflags & ~%#x" % FLAG_BITS["TF"])
                cls.left_on = True
        except gdb.error:
            pass

    @classmethod
    def settle(cls):
        if not cls.left_on:
            return
        cls.left_on = False
        try:
            pc = int(gdb.parse_and_eval("$pc"))
            here = gdb.Breakpoint("*%#x" % pc, internal=True, temporary=True)
            here.silent = True
            gdb.execute("jump *%#x" % pc, to_string=True)
        except gdb.error:
            pass


def show_unfinished_output(event):
    """Text that the program printed without a line end waits in the C
    library's buffer, unseen, while the program is stopped: at each stop it
    is shown, quoted, without touching the buffer. (Where gdb does not know
    the C library, as under qemu-i386's gdb stub, nothing is shown.)"""
    try:
        word_bytes = 8 if int(gdb.parse_and_eval("sizeof(void *)")) == 8 else 4
        inferior = gdb.selected_inferior()

        def word(address):
            return int.from_bytes(bytes(inferior.read_memory(address, word_bytes)), "little")

        stream = word(int(gdb.parse_and_eval("(long) &stdout")))
        # struct _IO_FILE: the flags, then six pointers, the fourth and the
        # fifth the start and the end of the text waiting to be written.
        start, end = word(stream + 4 * word_bytes), word(stream + 5 * word_bytes)
        if stream == 0 or not 0 < end - start <= 65536:
            return
        text = bytes(inferior.read_memory(start, end - start)).decode("utf-8", "replace")
    except (gdb.error, gdb.MemoryError):
        return
    unfinished = text.rpartition("\n")[2]
    if unfinished:
        gdb.write("(the program's output, waiting in the C library's buffer for a line end: %s)\n" %
                  json.dumps(unfinished))


class Regs(gdb.Command):
    """Print the general registers and the named flags, as the register dump does."""

    def __init__(self):
        super().__init__("regs", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        width = 8 if int(gdb.parse_and_eval("sizeof(void *)")) == 8 else 4

        def value(name):
            return int(gdb.parse_and_eval("$" + ("eflags" if name == "FLAGS" else name.lower()))) & (
                (1 << (8 * width)) - 1)

        gdb.write("\n".join(registers.layout(value, width, FLAG_BITS)) + "\n")


# The C type of a data directive's element, and of one that holds a
# floating-point literal.
DIRECTIVE_TYPES = {"b": ("signed char", None), "w": ("short", None), "d": ("int", "float"),
                   "q": ("long long", "double")}
ELEMENT_BYTES = {"b": 1, "w": 2, "d": 4, "q": 8}
C_KEYWORDS = {"auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum",
              "extern", "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return",
              "short", "signed", "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned",
              "void", "volatile", "while"}
SOURCE_SUFFIXES = (".asm", ".inc", ".nasm", ".mac")
MOST_LABEL_BYTES = 1 << 20


def data_directives(sources):
    """{label: (element's C type, element's bytes)} of the data labels that
    SOURCES define (a label and its db, dw, dd, dq, resb... on its line or
    on the next line that is not blank), for the labels that C can name."""
    found = {}
    definition = re.compile(r"\s*(?:([A-Za-z_]\w*)\s*:?\s*)?(?:times\s+\S+\s+)?(d|res)([bwdq])\b(.*)", re.I)
    label_alone = re.compile(r"\s*([A-Za-z_]\w*)\s*:\s*(;.*)?$")
    for source in sources:
        try:
            with open(source, encoding="utf-8", errors="replace") as f:
                text = f.read().splitlines()
        except OSError:
            continue
        pending = None
        for line in text:
            match = definition.match(line)
            if match:
                name = match.group(1) or pending
                kind, operands = match.group(3).lower(), match.group(4).split(";")[0]
                floating = match.group(2).lower() == "d" and re.search(r"\d\.\d*|\d[eE][-+]?\d|__?float", operands)
                integer_type, float_type = DIRECTIVE_TYPES[kind]
                if name and name not in C_KEYWORDS:
                    found.setdefault(name, (float_type if floating and float_type else integer_type,
                                            ELEMENT_BYTES[kind]))
                pending = None
                continue
            alone = label_alone.match(line)
            if alone:
                pending = alone.group(1)
            elif line.strip() and not line.strip().startswith(";"):
                pending = None
    return found


def label_spans(program):
    """{label: bytes up to the next symbol of its section} from the program's
    symbols; the last of a section, and a span beyond what one label of data
    plausibly holds (past another section), are left out."""
    nm = subprocess.run(["nm", "-n", "--defined-only", program], capture_output=True, text=True).stdout
    symbols = []
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols.append((int(parts[0], 16), parts[1].lower(), parts[2]))
    spans = {}
    for (address, section, name), (after, next_section, _) in zip(symbols, symbols[1:]):
        if section == next_section and 0 < after - address <= MOST_LABEL_BYTES:
            spans[name] = after - address
    return spans


class DataLabelTypes:
    """The learner's data labels get a C type, so that `print count` and
    `watch count` need no cast: the type of the element that their
    directive defines (db: signed char, dw: short, dd: int or float, dq: long
    long or double), an array of it when the label spans more than one
    element up to the next label. NASM writes no types; the kit declares the
    labels in a small C file that the machine's compiler turns into
    debugging information, which gdb adds to the program's: declarations
    without addresses, which gdb finds by the program's own symbols."""

    def __init__(self, program):
        self.dir = tempfile.mkdtemp(prefix="kit-gdb-")
        atexit.register(shutil.rmtree, self.dir, True)
        self.program = program

    def sources(self):
        listed = gdb.execute("info sources", to_string=True)
        return [name for name in re.split(r"[,\s]+", listed)
                if name.endswith(SOURCE_SUFFIXES) and not os.path.basename(name).startswith("conlib")]

    def add(self):
        directives = data_directives(self.sources())
        if not directives:
            return
        spans = label_spans(self.program)
        lines = []
        for name, (c_type, size) in sorted(directives.items()):
            count = spans.get(name, size) // size
            lines.append("extern %s %s%s;" % (c_type, name, "[%d]" % count if count > 1 else ""))
        lines.append("void *kit_data_labels[] = {%s};" % ", ".join("&" + name for name in sorted(directives)))
        c_file, o_file = os.path.join(self.dir, "labels.c"), os.path.join(self.dir, "labels.o")
        with open(c_file, "w", encoding="ascii") as f:
            f.write("\n".join(lines) + "\n")
        built = subprocess.run(["gcc", "-g", "-c", "-w", c_file, "-o", o_file], capture_output=True)
        if built.returncode == 0:
            gdb.execute("add-symbol-file %s -o 0" % o_file, to_string=True)


def setup(routines_pattern, code_dirs, flag_bits_header):
    FLAG_BITS.update(registers.read_defines(flag_bits_header, "FLAG_"))
    skip_library(routines_pattern, code_dirs.split(";"))
    register_unwinder(None, LearnerFrames(), replace=True)
    gdb.events.stop.connect(TrapFlag.clear_at_stop)
    gdb.events.stop.connect(show_unfinished_output)
    Regs()
    BeforeStep()
    EndAtMain()
    program = gdb.current_progspace().filename
    if program:
        try:
            DataLabelTypes(program).add()
        except (OSError, gdb.error):
            pass
