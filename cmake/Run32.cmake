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

set(run32_probe_dir ${PROJECT_BINARY_DIR}/run32-probe)
file(WRITE ${run32_probe_dir}/probe.c "int main(void) { return 0; }\n")
execute_process(COMMAND ${CMAKE_C_COMPILER} -m32 probe.c -o probe
                WORKING_DIRECTORY ${run32_probe_dir}
                RESULT_VARIABLE run32_built OUTPUT_QUIET ERROR_VARIABLE run32_build_errors)
if(NOT run32_built EQUAL 0)
  message(FATAL_ERROR "Cannot build 32-bit programs (is gcc-multilib installed?):\n${run32_build_errors}")
endif()
execute_process(COMMAND ${run32_probe_dir}/probe RESULT_VARIABLE run32_native OUTPUT_QUIET ERROR_QUIET)
find_program(KIT_QEMU_I386 qemu-i386)
if(run32_native EQUAL 0)
  set(run32_default native)
  set(run32_how "natively")
  set(KIT_RUN32_FORCED_MODES "")
  if(KIT_QEMU_I386)
    set(KIT_RUN32_FORCED_MODES qemu)
  endif()
else()
  if(NOT KIT_QEMU_I386)
    message(FATAL_ERROR "This machine does not run i386 programs, and qemu-i386 is not installed")
  endif()
  set(run32_default qemu)
  set(run32_how "through qemu-i386 (this machine does not run i386 programs)")
  set(KIT_RUN32_FORCED_MODES "")
endif()
message(STATUS "32-bit programs run ${run32_how}")

if(KIT_QEMU_I386)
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
