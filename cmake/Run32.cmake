# The runner for 32-bit programs, PROJECT_BINARY_DIR/run32 PROGRAM ARGS...:
# decided once, at configure time. A tiny i386 program is built and started;
# where this machine runs it, the runner starts programs directly, otherwise
# through qemu-i386. Sets KIT_RUN32 to the runner's path.

set(run32_probe_dir ${PROJECT_BINARY_DIR}/run32-probe)
file(WRITE ${run32_probe_dir}/probe.c "int main(void) { return 0; }\n")
execute_process(COMMAND ${CMAKE_C_COMPILER} -m32 probe.c -o probe
                WORKING_DIRECTORY ${run32_probe_dir}
                RESULT_VARIABLE run32_built OUTPUT_QUIET ERROR_VARIABLE run32_build_errors)
if(NOT run32_built EQUAL 0)
  message(FATAL_ERROR "Cannot build 32-bit programs (is gcc-multilib installed?):\n${run32_build_errors}")
endif()
execute_process(COMMAND ${run32_probe_dir}/probe RESULT_VARIABLE run32_native OUTPUT_QUIET ERROR_QUIET)
if(run32_native EQUAL 0)
  set(run32_how "natively")
  set(run32_exec "exec \"$@\"")
else()
  find_program(KIT_QEMU_I386 qemu-i386 REQUIRED)
  set(run32_how "through qemu-i386 (this machine does not run i386 programs)")
  set(run32_exec "exec ${KIT_QEMU_I386} \"$@\"")
endif()
message(STATUS "32-bit programs run ${run32_how}")

set(KIT_RUN32 ${PROJECT_BINARY_DIR}/run32)
file(CONFIGURE OUTPUT ${KIT_RUN32} CONTENT "#!/bin/sh
# Runs a 32-bit program ${run32_how}; chosen when the build was configured.
${run32_exec}
")
file(CHMOD ${KIT_RUN32} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
