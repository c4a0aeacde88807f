// Test helpers for files in a temporary home: put raw content in place, read
// it back, and look at modes and leftovers.
//
//   qmtest::TempHome home;
//   qm::testutil::Put(home.Join("desktop-theme.json"), R"({"theme":"dark"})");
//   EXPECT_EQ(qm::testutil::Get(home.Join("desktop-theme.json")), R"({"theme":"dark"})");
#ifndef DESKTOP_INTERNAL_QM_PREFS_TEST_UTIL_H_
#define DESKTOP_INTERNAL_QM_PREFS_TEST_UTIL_H_

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace qm::testutil {

inline void Put(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The file's content, or nullopt when there is no file.
inline std::optional<std::string> Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline unsigned Mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The names in folder, sorted: temporary files left behind show up here.
inline std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace qm::testutil

#endif  // DESKTOP_INTERNAL_QM_PREFS_TEST_UTIL_H_
