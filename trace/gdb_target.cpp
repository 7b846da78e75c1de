#include <cstdio>

#include "target.h"

namespace trace {

std::unique_ptr<Target> start_emulated(const Launch&, const std::vector<std::string>&) {
  std::fprintf(stderr, "kit trace: not yet through an emulator\n");
  return nullptr;
}

}  // namespace trace
