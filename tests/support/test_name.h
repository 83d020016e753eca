// A parameterised test's name made from its case's description.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// `what` with every character but letters and digits made an underscore.
inline std::string TestName(const char *what) {
  std::string name;
  for (const char *p = what; *p != '\0'; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// For INSTANTIATE_TEST_SUITE_P: each case named by its `name` field.
struct ByName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param> &info) const {
    return TestName(info.param.name);
  }
};
