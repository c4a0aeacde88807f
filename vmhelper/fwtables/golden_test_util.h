// Test support: decoding guest-visible tables with the system's own tools
// (iasl, dtc) and comparing the text with a golden file kept in the testdata
// folder beside the test. QM_UPDATE_GOLDEN=1 rewrites the golden files instead.
#ifndef VMHELPER_FWTABLES_GOLDEN_TEST_UTIL_H_
#define VMHELPER_FWTABLES_GOLDEN_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/process/process.h"

namespace vz::test {

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a tool to completion; its standard output, or "" after a failure
// recorded in the test.
inline std::string runTool(const std::string& program, std::vector<std::string> args,
                           const std::string& hint) {
  base::Command cmd{.program = program, .args = std::move(args)};
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
  base::RunResult r = base::Run(ctx, cmd);
  cancel();
  EXPECT_TRUE(r.status) << program << " is needed: " << hint;
  if (!r.status) return "";
  EXPECT_TRUE(r.status->Success()) << r.stderr_text << r.stdout_text;
  return r.stdout_text;
}

inline void expectGolden(const std::string& name, const std::string& text) {
  auto path = std::filesystem::path(QM_VMHELPER_TESTDATA) / name;
  if (std::getenv("QM_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path) << text;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing " << path << "; run with QM_UPDATE_GOLDEN=1";
  EXPECT_EQ(text, readText(path.string())) << "golden " << path;
}

}  // namespace vz::test

#endif  // VMHELPER_FWTABLES_GOLDEN_TEST_UTIL_H_
