// A fresh temporary folder for one test, removed with everything in it when
// the TempDir goes away.
//
//   qmtest::TempDir dir;
//   std::string config = dir.Join("config.json");
//   ASSERT_TRUE(base::WriteFileAtomic(config, "{}"));
//
// Test support, not product code: failing to create a folder under $TMPDIR
// means the machine cannot run tests at all, so the constructor ends the test
// binary with a message instead of handing an error to every test.
//
// The namespace is qmtest rather than qm::testing so that code inside
// namespace qm still reaches GoogleTest's `testing::` unqualified.
//
// Thread-safety: a TempDir is owned by one thread; its path may be used from
// any thread while it lives.
#ifndef TESTING_TEMP_DIR_H_
#define TESTING_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace qmtest {

class TempDir {
 public:
  // A folder named prefix plus random characters, mode 0700, in $TMPDIR or /tmp.
  explicit TempDir(std::string_view prefix = "qm-test-");
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // The folder's absolute path (empty after a move).
  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

// Removes path and everything below it, giving folders back the permissions a
// test may have taken away to provoke errors. Errors are ignored: this runs
// in destructors, on a best-effort cleanup.
void RemoveTree(const std::string& path);

}  // namespace qmtest

#endif  // TESTING_TEMP_DIR_H_
