// Names the instances of a parameterized test after the `name` member of each
// case in its table, so a failure names the case that failed.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kit_test {

struct case_name {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace kit_test
