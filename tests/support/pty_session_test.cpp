// A program at a terminal is seen waiting for input in the kernel's view of
// its process, whose system calls are those of the machine it runs as: a
// 32-bit program that the processor runs itself makes i386's (read is 3),
// one under qemu-i386 the host's (the emulator's read).
#include "pty_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PtySession, SeesA64BitAndA32BitProgramWaitForInput) {
  const std::vector<std::string> programs[] = {{SUMDUMP64_PATH}, {RUN32_PATH, SUMDUMP_PATH}};
  for (const auto& argv : programs) {
    kit_test::pty_session session(argv);
    EXPECT_EQ(session.shown_before_wait(), "Entre com um inteiro: ") << argv.back();
    session.type("17\n");
    EXPECT_EQ(session.shown_before_wait(), "Entre com outro inteiro: ") << argv.back();
  }
}

}  // namespace
