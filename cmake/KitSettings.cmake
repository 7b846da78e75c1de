# Compile settings shared by every target of the kit, in one place.

include(GoogleTest)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# Everything: warnings are errors.
set(KIT_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
add_library(kit_warnings INTERFACE)
target_compile_options(kit_warnings INTERFACE ${KIT_WARNING_FLAGS})

# The drill programs: tiny, libc only, no exceptions, RTTI or unwind tables.
set(KIT_PROGRAM_CXX_FLAGS -fno-exceptions -fno-rtti)
set(KIT_PROGRAM_FLAGS -fno-asynchronous-unwind-tables)
set(KIT_PROGRAM_LINK_FLAGS -Wl,--as-needed)
add_library(kit_program_settings INTERFACE)
target_link_libraries(kit_program_settings INTERFACE kit_warnings)
target_compile_options(kit_program_settings INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:${KIT_PROGRAM_CXX_FLAGS}>" ${KIT_PROGRAM_FLAGS})
target_link_options(kit_program_settings INTERFACE ${KIT_PROGRAM_LINK_FLAGS})

if(KIT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# kit_i386(TARGET): TARGET is compiled (and linked) for i386: with -m32, and
# on an arm64 machine by Debian's i686 cross compiler in place of the x86-64
# one (KIT_I386_LAUNCHER, from cmake/arm64-toolchain.cmake).
function(kit_i386 target)
  target_compile_options(${target} PRIVATE -m32)
  target_link_options(${target} PRIVATE -m32)
  if(KIT_I386_LAUNCHER)
    set_target_properties(${target} PROPERTIES RULE_LAUNCH_COMPILE ${KIT_I386_LAUNCHER}
                                               RULE_LAUNCH_LINK ${KIT_I386_LAUNCHER})
  endif()
endfunction()

# kit_program(NAME SOURCES... [BARE] [NEEDS lib...])
# Builds a drill program at bin/NAME and checks that at run time it needs
# exactly the named shared libraries (libc.so.6 when NEEDS is not given).
# The program closes its standard output at exit and ends with status 1 when
# its output could not be written (common/close_stdout.cpp). A BARE program
# calls no C library function and gets none of that: it checks its own writes.
function(kit_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "BARE" "" "NEEDS")
  if(NOT arg_NEEDS)
    set(arg_NEEDS libc.so.6)
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kit_program_settings)
  if(NOT arg_BARE)
    target_link_libraries(${name} PRIVATE kit_close_stdout)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  if(NOT KIT_SANITIZE)
    add_test(NAME ${name}.needs
             COMMAND ${PROJECT_SOURCE_DIR}/tests/support/check-needed $<TARGET_FILE:${name}> ${arg_NEEDS})
    set_tests_properties(${name}.needs PROPERTIES ENVIRONMENT READELF=${CMAKE_READELF})
  endif()
endfunction()

# Test code that only runs programs and reads what they print is compiled
# without optimization, in half the time: it spends its time waiting for
# the programs.
add_library(kit_unoptimized INTERFACE)
target_compile_options(kit_unoptimized INTERFACE -O0)

# kit_gtest(NAME SOURCES... [PROGRAMS target...] [RUNS_32BIT] [COST SECONDS]
#           [OPTIMIZED])
# A GoogleTest executable registered with CTest, its sources compiled as one
# (a unity build: most of each one's compile time goes to the same headers).
# A test whose sources compile the kit's own code (a library's templates) is
# OPTIMIZED as the build is, to test that code as the programs use it; the
# others are not. Each listed program's path reaches the test as the macro
# NAME_PATH (for example LENMATCH_PATH). A test that RUNS_32BIT programs
# through the runner is registered once more for each way of running them
# that can be forced here (KIT_RUN32_FORCED_MODES), its tests named with that
# way as a suffix. Tests that take long are given the SECONDS that the
# longest of them takes as their COST: CTest starts them first, even before
# it has timed them.
function(kit_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RUNS_32BIT;OPTIMIZED" "COST" "PROGRAMS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  target_link_libraries(${name} PRIVATE kit_warnings kit_test_support GTest::gtest_main)
  if(NOT arg_OPTIMIZED)
    target_link_libraries(${name} PRIVATE kit_unoptimized)
  endif()
  foreach(program IN LISTS arg_PROGRAMS)
    string(TOUPPER ${program} macro)
    target_compile_definitions(${name} PRIVATE ${macro}_PATH="$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
  set(cost)
  if(arg_COST)
    set(cost COST ${arg_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${cost})
  if(arg_RUNS_32BIT)
    target_compile_definitions(${name} PRIVATE RUN32_PATH="${KIT_RUN32_PROGRAM}")
    foreach(mode IN LISTS KIT_RUN32_FORCED_MODES)
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_SUFFIX .${mode} PROPERTIES ENVIRONMENT
                           KIT_RUN32=${mode} ${cost})
    endforeach()
  endif()
endfunction()

# kit_run32_test(NAME COMMAND...): a CTest test whose command runs a 32-bit
# program through the runner, once the default way and once for each way
# that can be forced here (NAME.qemu).
function(kit_run32_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  foreach(mode IN LISTS KIT_RUN32_FORCED_MODES)
    add_test(NAME ${name}.${mode} COMMAND ${ARGN})
    set_tests_properties(${name}.${mode} PROPERTIES ENVIRONMENT KIT_RUN32=${mode})
  endforeach()
endfunction()
