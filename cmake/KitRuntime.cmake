# The kit's run-time files: what ./kit build, run, debug and check take from
# the build, listed here once. From this list the build writes
#   PROJECT_BINARY_DIR/runtime-files        one path a line, relative to the
#                                           build folder (kit and
#                                           tools/kitcheck/stage.py read it)
#   PROJECT_BINARY_DIR/include/runtime_files.h
#                                           each path as a constant named
#                                           after it (tools/runner reads it)
# and makes the target kit_runtime, which builds them all (kit builds it
# when one is missing; the tests that run the kit depend on it).
set(KIT_RUNTIME_FILES
    lib/conlib32.o lib/conlib32.inc lib/conlib64.o lib/conlib64.inc
    lib/libkitfault32.so lib/libkitfault64.so lib/endguard32.o lib/endguard64.o lib/kit.gdb
    run32 run32.way libexec/check-case libexec/check-program)
# The runner of x86-64 programs, on a machine that runs them through qemu,
# and the tracer, on one that runs them itself (its constant is there on
# every machine; the file where the build makes it).
set(kit_runtime_run64 run64)
set(kit_runtime_tracer libexec/kit-trace)
set(kit_runtime_constants_of ${KIT_RUNTIME_FILES} ${kit_runtime_run64} ${kit_runtime_tracer})
if(CMAKE_CROSSCOMPILING)
  list(APPEND KIT_RUNTIME_FILES ${kit_runtime_run64})
else()
  list(APPEND KIT_RUNTIME_FILES ${kit_runtime_tracer})
endif()

list(JOIN KIT_RUNTIME_FILES "\n" kit_runtime_lines)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/runtime-files CONTENT "${kit_runtime_lines}\n")
set(kit_runtime_constants "")
foreach(file IN LISTS kit_runtime_constants_of)
  string(MAKE_C_IDENTIFIER ${file} constant)
  string(APPEND kit_runtime_constants "constexpr char ${constant}[] = \"${file}\";\n")
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/include/runtime_files.h CONTENT "\
// The kit's run-time files, relative to its build folder (generated from the
// list in cmake/KitRuntime.cmake).
#pragma once

namespace runtime_files {
${kit_runtime_constants}}  // namespace runtime_files
")

# The targets that make them (run32, run32.way, run64 and kit.gdb are
# written as the build is configured).
add_custom_target(kit_runtime)
add_dependencies(kit_runtime conlib32 conlib64 kitfault32 kitfault64 endguard32 endguard64 check-case check-program)
if(NOT CMAKE_CROSSCOMPILING)
  add_dependencies(kit_runtime kit-trace)
endif()
