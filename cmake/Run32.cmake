# The runner for 32-bit programs, PROJECT_BINARY_DIR/run32 PROGRAM ARGS...
# Which way it takes by default is decided once, at configure time: a tiny
# i386 program is built and started; where this machine runs it, programs
# start directly, otherwise through qemu-i386. The environment variable
# KIT_RUN32 forces one way when the runner starts (native or qemu).
#
# The default way is also written, alone, into PROJECT_BINARY_DIR/run32.way,
# for a tool that must start a 32-bit program some other way (under a
# debugger, for instance).
#
# Sets KIT_RUN32_PROGRAM to the runner's path, and KIT_RUN32_FORCED_MODES to
# the ways other than the default that work here, so that tests can take
# each of them too (qemu, where the machine runs i386 programs itself and
# qemu-i386 is installed).
#
# On an arm64 machine (cmake/arm64-toolchain.cmake) every x86 program runs
# through qemu-user with its sysroot: 32-bit ones through run32, which takes
# qemu by default, and 64-bit ones through PROJECT_BINARY_DIR/run64, whose
# path KIT_RUN64_PROGRAM holds (unset elsewhere).

set(run32_probe_dir ${PROJECT_BINARY_DIR}/run32-probe)
file(WRITE ${run32_probe_dir}/probe.c "int main(void) { return 0; }\n")
set(run32_compile ${CMAKE_C_COMPILER} -m32)
if(KIT_I386_LAUNCHER)
  set(run32_compile ${KIT_I386_LAUNCHER} ${run32_compile})
endif()
execute_process(COMMAND ${run32_compile} probe.c -o probe
                WORKING_DIRECTORY ${run32_probe_dir}
                RESULT_VARIABLE run32_built OUTPUT_QUIET ERROR_VARIABLE run32_build_errors)
if(NOT run32_built EQUAL 0)
  message(FATAL_ERROR "Cannot build 32-bit programs (is gcc-multilib, or on arm64 g++-i686-linux-gnu, installed?):\n"
                      "${run32_build_errors}")
endif()
# Cross-compiled, a program started directly would not run on this processor
# (or would run through whatever binfmt_misc registered): it takes the
# emulator.
set(run32_native 1)
if(NOT CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${run32_probe_dir}/probe RESULT_VARIABLE run32_native OUTPUT_QUIET ERROR_QUIET)
endif()
find_program(KIT_QEMU_I386 qemu-i386)
# A way that cannot be taken here is a test that skips, saying so: every
# 32-bit test ran the other way alone.
function(run32_way_skipped way why)
  add_test(NAME run32.${way} COMMAND sh -c "echo 'skipped: ${why}'; exit 77")
  set_tests_properties(run32.${way} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
if(run32_native EQUAL 0)
  set(run32_default native)
  set(run32_how "natively")
  set(KIT_RUN32_FORCED_MODES "")
  if(KIT_QEMU_I386)
    set(KIT_RUN32_FORCED_MODES qemu)
  else()
    run32_way_skipped(qemu "qemu-i386 is not installed: the 32-bit programs were tested natively alone")
  endif()
else()
  if(NOT KIT_QEMU_I386)
    message(FATAL_ERROR "This machine does not run i386 programs, and qemu-i386 is not installed")
  endif()
  set(run32_default qemu)
  set(run32_how "through qemu-i386 (this machine does not run i386 programs)")
  set(KIT_RUN32_FORCED_MODES "")
  run32_way_skipped(native "this machine does not run i386 programs itself: the 32-bit programs were tested "
                           "through qemu-i386 alone")
endif()
message(STATUS "32-bit programs run ${run32_how}")

if(KIT_QEMU_I386 AND KIT_I386_SYSROOT)
  set(run32_qemu "exec ${KIT_QEMU_I386} -L ${KIT_I386_SYSROOT} \"$@\"")
elseif(KIT_QEMU_I386)
  set(run32_qemu "exec ${KIT_QEMU_I386} \"$@\"")
else()
  set(run32_qemu "echo 'run32: qemu-i386 is not installed' >&2; exit 127")
endif()

set(KIT_RUN32_PROGRAM ${PROJECT_BINARY_DIR}/run32)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/run32.way CONTENT "${run32_default}\n")
file(CONFIGURE OUTPUT ${KIT_RUN32_PROGRAM} CONTENT "#!/bin/sh
# Runs a 32-bit program: by default ${run32_how}, as chosen when the build was
# configured. KIT_RUN32=native or KIT_RUN32=qemu forces one way.
# KIT_PRELOAD=LIBRARY preloads an i386 library into the program (under
# qemu-i386 into the program alone, not into the emulator).
preload=\"\${KIT_PRELOAD:+\$KIT_PRELOAD\${LD_PRELOAD:+:\$LD_PRELOAD}}\"
unset KIT_PRELOAD
case \"\${KIT_RUN32:-${run32_default}}\" in
  native)
    [ -z \"\$preload\" ] || export LD_PRELOAD=\"\$preload\"
    exec \"$@\" ;;
  qemu)
    [ -z \"\$preload\" ] || set -- -E \"LD_PRELOAD=\$preload\" \"$@\"
    ${run32_qemu} ;;
  *) echo \"run32: KIT_RUN32 is native or qemu, not '\$KIT_RUN32'\" >&2; exit 2 ;;
esac
" @ONLY)
file(CHMOD ${KIT_RUN32_PROGRAM} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)

if(CMAKE_CROSSCOMPILING)
  set(KIT_RUN64_PROGRAM ${PROJECT_BINARY_DIR}/run64)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " run64_emulator)
  file(CONFIGURE OUTPUT ${KIT_RUN64_PROGRAM} CONTENT "#!/bin/sh
# Runs an x86-64 program on this machine: ${run64_emulator}.
# KIT_PRELOAD=LIBRARY preloads an x86-64 library into the program alone.
preload=\"\${KIT_PRELOAD:-}\"
unset KIT_PRELOAD
[ -z \"\$preload\" ] || set -- -E \"LD_PRELOAD=\$preload\" \"$@\"
exec ${run64_emulator} \"$@\"
" @ONLY)
  file(CHMOD ${KIT_RUN64_PROGRAM} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endif()
