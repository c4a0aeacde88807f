// Test support for the own monitor: helper.log in a temporary folder, read
// back as lines without their time stamps.
#ifndef VMHELPER_COMMON_LOG_TEST_UTIL_H_
#define VMHELPER_COMMON_LOG_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "vmhelper/common/log.h"

namespace vz::test {

class HelperLog {
 public:
  HelperLog() { EXPECT_TRUE(openLog(dir_.Join("helper.log"))); }

  // The messages logged so far, without their time stamps.
  std::vector<std::string> lines() const {
    std::ifstream in(dir_.Join("helper.log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      auto space = line.find(' ');
      out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return out;
  }
  // Lines containing text.
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (auto& l : lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (count(text) == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  const qmtest::TempDir& dir() const { return dir_; }

 private:
  qmtest::TempDir dir_;
};

}  // namespace vz::test

#endif  // VMHELPER_COMMON_LOG_TEST_UTIL_H_
