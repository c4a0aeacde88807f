/*
 * Exercises Path and Read on real files in a temporary folder that belongs to each test. The
 * fixture writes text to the place Path names, and the tests check what Read makes of it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "internal/modelrunner/snapshotfile/snapshotfile.h"
#include "testing/temp_dir.h"

namespace qm::modelrunner::snapshotfile {
namespace {

class SnapshotFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    const std::string path = Path(dir_.Path());
    // The temporary stream closes at the end of this statement, so the text is on file before Read
    // opens it; truncation lets one test write several times.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  qmtest::TempDir dir_{"snapshot-"};
};

TEST_F(SnapshotFileTest, Path) {
  EXPECT_EQ(Path("/h"), "/h/model-runtime.status");
  EXPECT_EQ(Path("/h/"), "/h/model-runtime.status");
}

TEST_F(SnapshotFileTest, ReadsEndpointsIgnoringUnknownKeys) {
  const std::string path = Write(
      R"({"endpoints":[{"origin":"self","uid":"u1","namespace":"ns","name":"e1","phase":"Blocked",)"
      R"("reason":"LicenseNotAccepted","serves":true,"model":"m","message":"Variant x needs y.",)"
      R"("statusUnread":false,"future":1}],"originErrors":{"lab":"unreachable"},"inUse":["u1"],"v":2})");
  base::Expected<ReadResult> got = Read(path);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->Found);
  ASSERT_EQ(got->Snapshot.Endpoints.size(), 1u);
  const Endpoint& e = got->Snapshot.Endpoints[0];
  // Members missing from the text, such as chatTemplateRule, must keep their defaults, since the
  // defaulted comparison covers every field.
  EXPECT_EQ(e, (Endpoint{.Origin = "self",
                         .UID = "u1",
                         .Namespace = "ns",
                         .Name = "e1",
                         .Phase = "Blocked",
                         .Reason = "LicenseNotAccepted",
                         .Serves = true,
                         .Model = "m",
                         .Message = "Variant x needs y."}));
  EXPECT_EQ(got->Snapshot.OriginErrors.at("lab"), "unreachable");
  EXPECT_EQ(got->Snapshot.InUse, std::vector<std::string>{"u1"});
}

TEST_F(SnapshotFileTest, MissingInvalidAndOversized) {
  // This has to come before the first Write, while the folder is still empty.
  base::Expected<ReadResult> missing = Read(Path(dir_.Path()));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->Found);
  EXPECT_TRUE(missing->Snapshot.Endpoints.empty());

  // In turn: broken JSON, an object where a list belongs, a string where a boolean belongs, and no
  // text.
  for (const std::string text :
       {"{not json", R"({"endpoints":{}})", R"({"endpoints":[{"serves":"yes"}]})", ""}) {
    EXPECT_FALSE(Read(Write(text)).has_value()) << text;
  }

  // A runaway writer cannot make the reader hold any amount of memory.
  std::string huge = R"({"endpoints":[],"pad":")" + std::string(5 << 20, 'x') + R"("})";
  // The document is valid and its unknown "pad" key would be ignored, so only its size, over 5
  // MiB, can refuse it.
  EXPECT_FALSE(Read(Write(huge)).has_value());

  // A folder in its place is a read failure, not a missing file.
  const std::string path = Path(dir_.Path());
  // The last Write left a regular file here, and mkdir fails on a name that exists.
  std::remove(path.c_str());
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_FALSE(Read(path).has_value());
}

}  // namespace
}  // namespace qm::modelrunner::snapshotfile
