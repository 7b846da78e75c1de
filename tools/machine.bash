# What differs between the machines the kit runs on, for the kit's scripts
# (kit and tools/asm-program.bash source this file). An x86-64 machine builds
# and debugs x86 programs itself (gcc, -m32 for i386, and gdb) and runs its
# 64-bit ones directly. An arm64 machine (aarch64: a virtual machine on an
# Apple Silicon Mac, a Raspberry Pi) builds them with Debian's cross
# compilers, and runs and debugs them all through qemu-user, which finds each
# program's dynamic loader and C library in the cross compiler's folder (its
# sysroot). cmake/arm64-toolchain.cmake tells CMake the same.
#
#   machine_packages  the Debian packages of the compilers (g++ for the kit's
#                     own helpers, on every machine) and the debugger
#   machine_cc32      the command that links a learner's 32-bit program
#   machine_cc64      ... and a 64-bit one
#   machine_qemu32    the emulator that runs a 32-bit program
#   machine_qemu64    ... and a 64-bit one (none: it runs directly)
#   machine_gdb       the debugger
case $HOSTTYPE in
  aarch64)
    machine_packages=(g++ g++-x86-64-linux-gnu g++-i686-linux-gnu libc6-dev-amd64-cross libc6-dev-i386-cross
                      gdb-multiarch)
    machine_cc32=(i686-linux-gnu-gcc -no-pie)
    machine_cc64=(x86_64-linux-gnu-gcc)
    machine_qemu32=(qemu-i386 -L /usr/i686-linux-gnu)
    machine_qemu64=(qemu-x86_64 -L /usr/x86_64-linux-gnu)
    machine_gdb=gdb-multiarch
    ;;
  *)
    machine_packages=(g++ gcc-multilib g++-multilib gdb)
    machine_cc32=(gcc -m32 -no-pie)
    machine_cc64=(gcc)
    machine_qemu32=(qemu-i386)
    machine_qemu64=()
    machine_gdb=gdb
    ;;
esac
