# Builds and runs a learner's NASM program with the kit's libraries: the kit's
# `build FILE.asm...` and `run FILE.asm...`. The kit sources this file (a
# second bash would cost some 5 ms of every run) once the libraries are built
# and it has gone back to the learner's directory, so that file names are
# taken relative to it; kit_dir names the kit's folder. `./kit MODE FILE.asm...`
# calls own_MODE; a mode that starts the program some other way builds first
# as own_run does (own_up_to_date || own_assemble_and_link).
#
#   own_build SOURCE.asm...
#     Assembles each source, with DWARF debug information, into SOURCE.o
#     beside it (where nasm puts it by default), and links the objects with
#     the library and the C library into the program beside the first source,
#     named after it without .asm. Each nasm and gcc command is printed on
#     standard error before it runs, in a form that can be copied: the
#     learner sees how the program is made, and the program's own output
#     stays clean. An assembler or linker error ends the build with the
#     tool's own message and status.
#   own_run SOURCE.asm... [--] [ARG...]
#     Builds as above when the program is missing or older than a source, a
#     file that a source included (nasm -M's list, kept in SOURCE.d beside
#     the object) or the library, then runs it with the ARGs (a 32-bit
#     program through the runner). Its standard input, output, error and
#     exit status are its own; a run that builds nothing prints nothing of
#     its own. The sources are the leading arguments that end in .asm; the
#     first one that does not, or a "--", starts the program's arguments.
#   own_debug SOURCE.asm... [-- GDB-ARGUMENT...]
#     Builds as own_run does, then starts gdb on the program (own_debugger).
#   own_debugger PROGRAM [-- GDB-ARGUMENT...]
#     Starts gdb on PROGRAM stopped at the start of main, with the kit's gdb
#     setup (kit.gdb beside the libraries) instead of the learner's own
#     ~/.gdbinit: natively where the machine runs the program, otherwise
#     through the gdb stub of qemu-i386 (or, on an arm64 machine,
#     qemu-x86_64), with the same commands either way. Input
#     given to the kit reaches the program, while gdb reads its commands from
#     the terminal. The GDB-ARGUMENTs go to gdb after the kit's own (a script
#     or a test drives gdb with -batch -ex ...).
#   own_trace [--json FILE] [--html FILE] SOURCE.asm... [--] [ARG...]
#     Builds and runs as own_run does, under the kit's tracer (kit-trace in
#     the build's libexec), which reports on standard error, in the
#     compiler's form, where the learner's code breaks the calling
#     convention; a 32-bit program is traced natively or through qemu-i386's
#     gdb stub, as the runner would start it. KIT_TRACE_STEPS limits the
#     steps of the learner's own code. --json writes the record of the run,
#     --html the page that replays it (the first and last KIT_TRACE_KEEP
#     steps of a long run).
#   own_check [OPTION...] FILE.asm [CASES] | --class [OPTION...] CASES DIR
#     Checks programs against cram cases, each in a sandbox (tools/check).
#
# A program is 64-bit when a source includes conlib64.inc or has a `bits 64`
# directive; it is then assembled as elf64 and linked with conlib64 as a PIE,
# gcc's default (its code reaches labels relative to RIP). Otherwise it is
# 32-bit: elf32, linked with conlib32 by `gcc -m32 -no-pie`, because i386 code
# names addresses directly (mov eax, label), having no addressing relative to
# EIP: in a PIE, each such address would be patched at load time in
# the code itself. Position-dependent, its labels also have the same
# addresses in every run. A source that includes conlib32.inc or says
# `bits 32` cannot be part of a 64-bit program.
#
# The compilers, emulators and debugger are this machine's (tools/machine.bash):
# on an arm64 machine, Debian's cross compilers, qemu-user and gdb-multiarch.
#
# KIT_BUILD_DIR names the kit build whose libraries and runner are used
# (default: the kit's build/).

own_build_dir=${KIT_BUILD_DIR:-$kit_dir/build}
# shellcheck source=tools/machine.bash
source "$kit_dir/tools/machine.bash"

# The library directory as the printed commands name it: relative when it lies
# below the learner's directory, absolute otherwise.
own_lib_dir=$own_build_dir/lib
if [[ $own_lib_dir == "$PWD"/* ]]; then
  own_lib_dir=${own_lib_dir#"$PWD"/}
  [[ $own_lib_dir != -* ]] || own_lib_dir=./$own_lib_dir
fi

# Whether a build lists the files each source includes, for own_up_to_date
# (a build that is never rebuilt, as a check's, needs no list).
own_list_includes=1

own_fail() {
  printf 'kit: %s\n' "$1" >&2
  exit 1
}

# Prints a command as a shell would take it back, each word quoted when it
# holds anything but letters, digits and ./_+,:=@%-, then runs it; a failing
# command ends the build with its status, after its own messages. What the
# command says on standard error is told again by tools/link-report
# when it is about a relocation that a PIE cannot hold or a name that is not
# defined (main without global main, a routine's name misspelt); and when nasm fails
# on 64-bit registers in a program that no source made 64-bit, a hint names
# the include.
own_shown() {
  local word words=() messages status=0
  for word; do
    if [[ -z $word || $word == *[![:alnum:]./_+,:=@%-]* ]]; then
      words+=("'${word//\'/\'\\\'\'}'")
    else
      words+=("$word")
    fi
  done
  printf '%s\n' "${words[*]}" >&2
  messages=$("$@" 2>&1 >/dev/null) || status=$?
  if [[ $messages == *relocation* || $messages == *"undefined reference to"* || $messages == *"not defined"* ]] &&
     printf '%s\n' "$messages" | "$kit_dir/tools/link-report" "$own_lib_dir/conlib$own_bits.inc" >&2; then
    :
  elif [ -n "$messages" ]; then
    printf '%s\n' "$messages" >&2
  fi
  if [ $status != 0 ] && [ -z "${own_bits_said-}" ] &&
     [[ $messages == *"not supported in 32-bit mode"* ||
        $messages == *"impossible combination of address sizes"* ]]; then
    echo 'hint: a 64-bit program starts with %include "conlib64.inc" (or says bits 64; this one was built as' \
         '32-bit)' >&2
  fi
  [ $status = 0 ] || exit $status
}

# Sets own_sources to the sources, checked: each an existing file whose name
# ends in .asm, and with ./ in front when it starts with -, @ or =, so that no
# tool takes it for an option, a file of options (nasm's and gcc's @FILE) or
# a path below the system root (the linker's =PATH). Sets own_program to the program's path, beside the
# first source, and own_start to the same path with a / in it, so that
# starting it never searches PATH.
own_take_sources() {
  local source
  own_sources=()
  for source; do
    [[ ${source##*/} == ?*.asm ]] || own_fail "$source: not an assembly source (the name must end in .asm)"
    [ -e "$source" ] || own_fail "$source: no such file"
    [ -f "$source" ] || own_fail "$source: not a file"
    [[ $source != [-@=]* ]] || source=./$source
    # One slash between folders ($WORK/ then /file.asm gives two), so that
    # the commands, NASM's messages and the reports name it cleanly.
    while [[ $source == *//* ]]; do source=${source//\/\//\/}; done
    own_sources+=("$source")
  done
  [ ${#own_sources[@]} -gt 0 ] || own_fail "no source given (FILE.asm)"
  own_program=${own_sources[0]%.asm}
  own_start=$own_program
  [[ $own_start == */* ]] || own_start=./$own_start
}

# Sets own_bits to 64 or 32, from what the sources say. Only directives at the
# start of a line count, so comments do not; they count in any case (BITS 64,
# %INCLUDE).
own_choose_bits() {
  local include_pattern='^[[:space:]]*%include[[:space:]]+["<'\'']([^"'\''>]*/)?conlib(32|64)\.inc["'\''>]'
  local bits_pattern='^[[:space:]]*(\[[[:space:]]*)?bits[[:space:]]+(32|64)([^[:alnum:]_]|$)'
  # Signs of 64-bit code, for a source that says neither: addressing
  # relative to RIP, and calls through the PLT.
  local wide_pattern='^[[:space:]]*default[[:space:]]+rel([^[:alnum:]_]|$)|wrt[[:space:]]+\.\.plt'
  local source line lines says says32='' says64='' wide=''
  shopt -s nocasematch
  for source in "${own_sources[@]}"; do
    says=''
    mapfile -t lines <"$source"
    for line in "${lines[@]}"; do
      # A cheap look for the words first: a regular expression costs some
      # 0.1 ms a line.
      if [[ -z $wide && ( $line == *rel* || $line == *plt* ) && $line =~ $wide_pattern ]]; then
        wide=$source
      fi
      [[ $line == *conlib* || $line == *bits* ]] || continue
      [[ $line =~ $include_pattern || $line =~ $bits_pattern ]] || continue
      [ "$says" = 64 ] || says=${BASH_REMATCH[2]}
    done
    if [ "$says" = 64 ]; then
      says64=${says64:-$source}
    elif [ -n "$says" ]; then
      says32=${says32:-$source}
    fi
  done
  shopt -u nocasematch
  if [ -n "$says64" ] && [ -n "$says32" ]; then
    own_fail "$says64 is a 64-bit source and $says32 a 32-bit one; a program is one or the other"
  fi
  if [ -z "$says64$says32" ] && [ -n "$wide" ]; then
    echo "kit: $wide includes neither conlib64.inc nor conlib32.inc, but says default rel or wrt ..plt:" \
         "building a 64-bit program" >&2
    says64=$wide
  fi
  own_bits=${says64:+64}
  own_bits=${own_bits:-32}
  own_bits_said=${says64}${says32}
}

own_assemble_and_link() {
  own_choose_bits
  local library=$own_build_dir/lib/conlib$own_bits.o source objects=() linked=() link=("${machine_cc64[@]}")
  [ -f "$library" ] || own_fail "$library is not built"
  if [ -z "$own_bits_said" ]; then
    local which="no source includes"
    [ ${#own_sources[@]} -gt 1 ] || which="${own_sources[0]} includes"
    echo "kit: $which neither conlib64.inc nor conlib32.inc (nor says bits 64 or bits 32):" \
         "building a 32-bit program" >&2
  fi
  local here includes
  for source in "${own_sources[@]}"; do
    objects+=("${source%.asm}.o")
    # A file that the source includes is looked for beside the source too,
    # wherever the kit runs from. The list of included files names them by
    # absolute paths, so that a run from another folder finds them.
    here=$PWD includes=()
    if [[ $source == */* && ${source%/*} != . ]]; then
      here=$(cd -- "${source%/*}/" && pwd)
      includes=(-I "${source%/*}/")
    fi
    own_shown nasm -f "elf$own_bits" -g -F dwarf -w+all -I "$own_lib_dir/" "${includes[@]}" "$source" \
      -o "${objects[-1]}"
    # Code that runs past the end of the source stops at the end guard.
    linked+=("${objects[-1]}" "$own_lib_dir/endguard$own_bits.o")
    # The files the source includes, for own_up_to_date: NASM's list, as
    # make reads it, in SOURCE.d beside the object, written while the build
    # goes on. (This NASM's -MD, during the assembly, leaves the included
    # files out; -M on its own lists them.)
    [ $own_list_includes = 0 ] ||
      { nasm -f "elf$own_bits" -I "$own_lib_dir/" -I "$here/" -M -MF "${source%.asm}.d" -MT "${objects[-1]}" \
          "$here/${source##*/}" >/dev/null 2>&1 || rm -f -- "${source%.asm}.d"; } &
  done
  [ "$own_bits" = 64 ] || link=("${machine_cc32[@]}")
  # The kit marks the stack not executable itself: a source without a
  # .note.GNU-stack section then costs no linker warning.
  own_shown "${link[@]}" -Wl,-z,noexecstack "${linked[@]}" "$own_lib_dir/conlib$own_bits.o" -o "$own_program"
  wait
}

# own_elf_bits PROGRAM: sets own_bits to 32 or 64 from the program's ELF
# class; fails for a file that is not an ELF program.
own_elf_bits() {
  local head
  IFS= read -r -N 5 head <"$1" || return 1
  case $head in
    $'\x7fELF\x01') own_bits=32 ;;
    $'\x7fELF\x02') own_bits=64 ;;
    *) return 1 ;;
  esac
}

# own_exec PROGRAM [ARG...]: starts the program in the kit's place, a 32-bit
# one through the runner, a 64-bit one directly or through its emulator; or,
# when own_tracing is set, under the tracer, which starts it either way.
own_exec() {
  own_elf_bits "$1" || own_fail "$1: not a program"
  [ -z "${own_tracing-}" ] || own_exec_traced "$@"
  [ "$own_bits" = 64 ] || exec "$own_build_dir/run32" "$@"
  [ ${#machine_qemu64[@]} -gt 0 ] || exec "$@"
  # Under the emulator, a library to preload goes to the program alone.
  local preload=${KIT_PRELOAD:-}
  unset KIT_PRELOAD
  exec "${machine_qemu64[@]}" ${preload:+-E "LD_PRELOAD=$preload"} "$@"
}

# Whether the program exists and is newer than the library it was linked
# with (its ELF class tells which), every source and every file a source
# included when it was last assembled (SOURCE.d; without it, the program is
# not taken as up to date); sets own_bits when it is.
own_up_to_date() {
  local source file
  [ -f "$own_program" ] && own_elf_bits "$own_program" || return 1
  [ "$own_program" -nt "$own_build_dir/lib/conlib$own_bits.o" ] || return 1
  for source in "${own_sources[@]}"; do
    [ "$own_program" -nt "$source" ] && own_included_files "${source%.asm}.d" || return 1
    for file in "${own_included[@]}"; do
      [ "$own_program" -nt "$file" ] || return 1
    done
  done
}

# own_included_files DEPENDENCY_FILE: sets own_included to the files after
# the colon of a rule that nasm -M wrote (lines joined at a backslash at
# their end, names separated by blanks, a blank or # in a name escaped with
# a backslash, a $ doubled); fails when the file cannot be read.
own_included_files() {
  local text name='' i c
  own_included=()
  [ -f "$1" ] && text=$(<"$1") || return 1
  text=${text//$'\\\n'/ }
  text=${text#* : }
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    if [[ $c == \\ && ${text:i+1:1} == [[:blank:]#\\] ]]; then
      name+=${text:i+1:1}
      i=$((i + 1))
    elif [[ $c == '$' && ${text:i+1:1} == '$' ]]; then
      name+='$'
      i=$((i + 1))
    elif [[ $c == [[:space:]] ]]; then
      [ -z "$name" ] || own_included+=("$name")
      name=''
    else
      name+=$c
    fi
  done
  [ -z "$name" ] || own_included+=("$name")
}

own_build() {
  own_take_sources "$@"
  own_assemble_and_link
}

# own_take_leading_sources ARG...: own_take_sources on the leading arguments
# that end in .asm; own_rest holds the arguments after them.
own_take_leading_sources() {
  local count=0 arg
  for arg; do
    [[ $arg == *.asm ]] || break
    count=$((count + 1))
  done
  own_take_sources "${@:1:count}"
  own_rest=("${@:count+1}")
}

own_run() {
  own_take_leading_sources "$@"
  set -- "${own_rest[@]}"
  [ "${1:-}" != -- ] || shift
  own_up_to_date || own_assemble_and_link
  own_exec_reported "$own_start" "$@"
}

# own_exec_reported PROGRAM [ARG...]: starts the program as own_exec does,
# with the fault catcher preloaded: when a fatal signal ends it, the catcher
# runs tools/fault-report, which prints the report on standard error after
# all the program printed. A program whose sources may end it with the exit
# system call (own_may_exit_directly) is waited for instead of taking the
# kit's place, so that the kit can tell such an end; the kit then ends with
# the program's status. KIT_FAULTS=off starts it as own_exec does.
own_exec_reported() {
  own_elf_bits "$1" || own_fail "$1: not a program"
  local catcher=$own_build_dir/lib/libkitfault$own_bits.so
  [ "${KIT_FAULTS:-on}" != off ] && [ -f "$catcher" ] || own_exec "$@"
  local report=${TMPDIR:-/tmp}/kit-fault.$$.$RANDOM$RANDOM tool=$kit_dir/tools/fault-report
  local preload=LD_PRELOAD=$catcher${LD_PRELOAD:+:$LD_PRELOAD}
  [ "$own_bits" = 64 ] && [ ${#machine_qemu64[@]} -eq 0 ] && [ -z "${own_tracing-}" ] ||
    preload=KIT_PRELOAD=$catcher
  if ! own_may_exit_directly; then
    export KIT_FAULT_REPORT="$report" KIT_FAULT_TOOL="$tool" "$preload"
    own_exec "$@"
  fi
  local status=0 errors level=$((SHLVL > 0 ? SHLVL - 1 : 0))
  # Ctrl-C stops the program, not the kit.
  trap : INT
  # bash's own line about a program that a signal ended goes nowhere: the
  # report says more. The program's standard error stays the learner's.
  exec {errors}>&2 2>/dev/null
  # Started with exec in a subshell, the program gets the environment that
  # own_exec would give it: bash adds a variable (_) to that of a command it
  # waits for, and exec lowers the shell level only outside a subshell.
  (
    export SHLVL=$level KIT_FAULT_REPORT="$report" KIT_FAULT_TOOL="$tool" KIT_FAULT_WATCHED=1 "$preload"
    own_exec "$@" 2>&"$errors" {errors}>&-
  ) || status=$?
  exec 2>&"$errors" {errors}>&-
  if [ -e "$report" ]; then
    "$tool" "$report" "$1" "$status" >&2 || true
  fi
  exit "$status"
}

# Whether a source may end the program with the exit system call: it names
# syscall, sysenter, int 0x80 (int 80h) or _exit, in any case, even in a
# comment. Reading the sources costs no process.
own_may_exit_directly() {
  local source text pattern='syscall|sysenter|_exit|int[[:space:]]+(0x80|80h)([^[:alnum:]]|$)'
  for source in "${own_sources[@]}"; do
    read -r -d '' text <"$source" || true
    [[ ${text,,} =~ $pattern ]] && return 0
  done
  return 1
}

own_trace() {
  own_record=()
  while [[ ${1:-} == --json || ${1:-} == --html ]]; do
    [ $# -ge 2 ] || own_fail "$1 needs a file name"
    own_record+=("$1" "$2")
    shift 2
  done
  own_tracing=1
  own_run "$@"
}

# own_exec_traced PROGRAM [ARG...]: own_exec's way under the tracer, which
# gives the library to preload (KIT_PRELOAD) to the program alone, and runs
# it through the same emulator as own_exec would.
own_exec_traced() {
  local source word emulator=() tracer=("$own_build_dir/libexec/kit-trace" --steps "${KIT_TRACE_STEPS:-100000000}"
                                        --keep "${KIT_TRACE_KEEP:-5000}" "${own_record[@]}")
  for source in "${own_sources[@]}"; do
    tracer+=(--source "$source")
  done
  if [ "$own_bits" = 32 ] && [ "${KIT_RUN32:-$(<"$own_build_dir/run32.way")}" = qemu ]; then
    emulator=("${machine_qemu32[@]}")
  elif [ "$own_bits" = 64 ]; then
    emulator=("${machine_qemu64[@]}")
  fi
  for word in "${emulator[@]}"; do
    tracer+=(--emulator "$word")
  done
  exec "${tracer[@]}" -- "$@"
}

own_debug() {
  own_take_leading_sources "$@"
  own_up_to_date || own_assemble_and_link
  own_debugger "$own_start" "${own_rest[@]}"
}

own_debugger() {
  local program=$1 way=native qemu=("${machine_qemu32[@]}")
  shift
  [ $# -eq 0 ] || [ "$1" = -- ] || own_fail "debug takes gdb's arguments after --, not '$1'"
  [ $# -eq 0 ] || shift
  own_elf_bits "$program" || own_fail "$program: not a program"
  if [ "$own_bits" = 32 ]; then
    way=${KIT_RUN32:-$(<"$own_build_dir/run32.way")}
  elif [ ${#machine_qemu64[@]} -gt 0 ]; then
    way=qemu qemu=("${machine_qemu64[@]}")
  fi
  local gdb=("$machine_gdb" -q -nx -x "$own_build_dir/lib/kit.gdb")
  # The program's input: the kit's own, kept as descriptor 3 when it is not a
  # terminal, so that gdb can take its commands from the terminal (or from
  # nothing, when there is none: a script gives them as arguments).
  local input=0
  if [ ! -t 0 ]; then
    exec 3<&0
    input=3
    { exec 0</dev/tty; } 2>/dev/null || exec 0</dev/null
  fi
  if [ "$way" = native ]; then
    exec "${gdb[@]}" -ex 'tbreak main' -ex "run <&$input" "$@" "$program"
  fi
  # qemu waits for gdb on a socket of its own, in a directory of ours; while
  # it waits, it ignores SIGTERM.
  local dir pid status=0
  dir=$(mktemp -d)
  "${qemu[@]}" -g "$dir/gdb" "$program" <&"$input" &
  pid=$!
  trap 'kill -KILL "$pid" 2>/dev/null || true; rm -rf -- "$dir"' EXIT
  for _ in $(seq 200); do
    [ -S "$dir/gdb" ] || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.05
  done
  [ -S "$dir/gdb" ] || own_fail "${qemu[0]} did not start $program"
  "${gdb[@]}" -ex "target remote $dir/gdb" -ex 'tbreak main' -ex continue "$@" "$program" || status=$?
  exit "$status"
}

own_check() {
  exec /usr/bin/python3 "$kit_dir/tools/check" "$@"
}
