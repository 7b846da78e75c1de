# Compile settings shared by every target of the kit, in one place.

include(GoogleTest)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# Everything: warnings are errors.
add_library(kit_warnings INTERFACE)
target_compile_options(kit_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)

# The drill programs: tiny, libc only, no exceptions, RTTI or unwind tables.
add_library(kit_program_settings INTERFACE)
target_link_libraries(kit_program_settings INTERFACE kit_warnings)
target_compile_options(kit_program_settings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
  -fno-asynchronous-unwind-tables)
target_link_options(kit_program_settings INTERFACE -Wl,--as-needed)

if(KIT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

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
  endif()
endfunction()

# kit_gtest(NAME SOURCES... [PROGRAMS target...])
# A GoogleTest executable registered with CTest. Each listed program's path
# reaches the test as the macro NAME_PATH (for example LENMATCH_PATH).
function(kit_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROGRAMS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kit_warnings kit_test_support GTest::gtest_main)
  foreach(program IN LISTS arg_PROGRAMS)
    string(TOUPPER ${program} macro)
    target_compile_definitions(${name} PRIVATE ${macro}_PATH="$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
