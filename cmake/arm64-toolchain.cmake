# An arm64 machine (an Apple Silicon virtual machine, a Raspberry Pi) builds
# the kit for x86 with Debian's cross compilers and runs what it built
# through qemu-user, which finds each program's dynamic loader and C library
# in the cross compiler's own folder (its sysroot). The top CMakeLists.txt
# takes this file on such a machine; tools/machine.bash says the same to the
# kit's scripts.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER x86_64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER x86_64-linux-gnu-gcc)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How CTest (and build/run64) start an x86-64 program; build/run32 starts a
# 32-bit one with qemu-i386 -L KIT_I386_SYSROOT.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-x86_64 -L /usr/x86_64-linux-gnu)
set(KIT_I386_SYSROOT /usr/i686-linux-gnu)
# The i386 code is built by Debian's i686 cross compilers (cmake/i386-compiler
# puts them in place of the x86-64 ones).
set(KIT_I386_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/i386-compiler)
