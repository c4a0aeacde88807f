/*
 * Checks both panel directions with lambdas in place of the shell's panels and real files in a
 * temporary folder. The fixture lays out one file per kind of path; the first test reads them
 * directly, the second sends some of them through Pick and compares the JSON the page receives.
 * The download tests record what was suggested to the panel, then look at the answer and at the
 * file on disk.
 */
#include "desktop/internal/qm/addworkstation/panels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "base/json/record.h"
#include "desktop/internal/qm/addworkstation/addworkstation.h"
#include "testing/temp_dir.h"

namespace qm::addworkstation {
namespace {

namespace fs = std::filesystem;

constexpr char kText[] = "kind: Workstation\n";
// Spelled out again here on purpose of comparison: a change to the user's sentence has to be made
// in both places.
constexpr char kTooLarge[] = "That file is larger than 256 KiB, which no workstation file is.";

// Creates the parent folders first, which paths such as a.d/file need in a fresh temporary folder.
void Put(const std::string& path, std::string_view text) {
  ASSERT_TRUE(base::MakeDirs(fs::path(path).parent_path().string(), 0700));
  ASSERT_TRUE(base::WriteFileAtomic(path, text, 0600)) << path;
}

// A folder holding one case of every kind a picked path can be.
class PickedFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    Put(dir_.Join("X.YML"), kText);
    Put(dir_.Join("web.yaml"), kText);
    Put(dir_.Join("notes.txt"), kText);
    Put(dir_.Join("noext"), kText);
    Put(dir_.Join("a.d/file"), kText);
    Put(dir_.Join("dir.yaml/inner.yaml"), kText);
    // The link has a different base name and extension from its target, so a test can tell which
    // of the two is reported.
    fs::create_symlink(dir_.Join("web.yaml"), dir_.Join("link.yml"));
    Put(dir_.Join("edge.yaml"), std::string(MaxWorkstationFileBytes, 'x'));
    // One byte over the limit, next to edge.yaml, which is exactly at it.
    Put(dir_.Join("big.yaml"), std::string(MaxWorkstationFileBytes + 1, 'x'));
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so the text check must refuse this file
    // although its name and size are fine.
    Put(dir_.Join("binary.yaml"), "kind: \xff\xfe\n");
  }
  std::string Path(std::string_view name) const { return dir_.Join(name); }

  qmtest::TempDir dir_;
};

TEST_F(PickedFilesTest, ReadWorkstationFileChecks) {
  struct Case {
    std::string path;
    std::string name;     // the base name when accepted
    std::string refusal;  // the error's text; empty when accepted
  };
  // Each refused path fails at a different point or for a different reason. The folder dir.yaml
  // gets past the extension check and falls at the file type; a.d/file has its only dot in the
  // folder part; gone.yaml has a good ending and so reaches stat, whose system error comes back
  // with the path. The accepted link.yml keeps the link's name, not web.yaml.
  const std::vector<Case> cases = {
      {Path("X.YML"), "X.YML", ""},
      {Path("web.yaml"), "web.yaml", ""},
      {Path("link.yml"), "link.yml", ""},
      {Path("notes.txt"), "", "Choose a .yaml or .yml file."},
      {Path("noext"), "", "Choose a .yaml or .yml file."},
      {Path("a.d/file"), "", "Choose a .yaml or .yml file."},
      {Path("dir.yaml"), "", "Choose a file, not a folder."},
      {Path("big.yaml"), "", kTooLarge},
      {Path("binary.yaml"), "", "That file is not text."},
      {Path("gone.yaml"), "", "stat " + Path("gone.yaml") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto file = ReadWorkstationFile(c.path);
    if (c.refusal.empty()) {
      ASSERT_TRUE(file) << file.error().Text();
      EXPECT_EQ(file->first, c.name);
      EXPECT_EQ(file->second, kText);
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().Text(), c.refusal);
    }
  }
  // Kept out of the table because its text is not kText; only the length is compared.
  auto edge = ReadWorkstationFile(Path("edge.yaml"));
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->second.size(), MaxWorkstationFileBytes);
}

// Compares whole JSON strings, so key order and omitted keys are part of the check as well as the
// values.
TEST_F(PickedFilesTest, PickThroughTestPanels) {
  using Paths = std::vector<std::string>;
  struct Case {
    std::string label;
    OpenChooser choose;
    std::string json;  // the PickedFile as the page gets it
  };
  // The returned lambda keeps its own copy of the paths, since it runs long after this call's
  // argument is gone.
  auto answer = [](Paths paths) -> OpenChooser {
    return [paths] { return base::Expected<Paths>(paths); };
  };
  // A cancelled pick has no error, and an error leaves cancelled false, so the page can tell a
  // user who changed their mind from a failure.
  const std::vector<Case> cases = {
      {"no panel", nullptr,
       R"({"cancelled":false,"error":"this app cannot open a file panel here"})"},
      {"panel fails", [] { return base::Expected<Paths>(base::Fail("the panel broke")); },
       R"({"cancelled":false,"error":"the panel broke"})"},
      {"cancelled", answer({}), R"({"cancelled":true})"},
      {"two paths", answer({Path("web.yaml"), Path("X.YML")}),
       R"({"cancelled":false,"error":"Choose one file."})"},
      {"one file", answer({Path("X.YML")}),
       R"({"cancelled":false,"name":"X.YML","text":"kind: Workstation\n"})"},
      {"wrong file", answer({Path("notes.txt")}),
       R"({"cancelled":false,"error":"Choose a .yaml or .yml file."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(base::EncodeJSON(Pick(c.choose)), c.json);
  }
}

// Creating the chooser must not open the panel; it is asked once, by Pick, and with false.
TEST(FilesOnlyTest, AsksForFilesNotFolders) {
  std::vector<bool> asked;
  OpenChooser choose = FilesOnly([&](bool folders) {
    asked.push_back(folders);
    return base::Expected<std::vector<std::string>>(std::vector<std::string>{});
  });
  EXPECT_TRUE(Pick(choose).Cancelled);
  EXPECT_THAT(asked, testing::ElementsAre(false));
  // An empty panel function must stay empty through the wrapper, so that Pick can still detect it.
  EXPECT_FALSE(FilesOnly(nullptr));
}

TEST(DownloadTest, ThroughTestPanels) {
  qmtest::TempDir dir;
  struct Case {
    std::string name, ext;
    std::string chosen;  // the save panel's answer; empty: cancelled
    std::string suggested;
    std::string answer;  // JSON; empty when the call fails
    std::string err{};
  };
  const std::string target = dir.Join("out.yaml");
  // The suggested names cover each fallback: both parts bad, both good, an upper-case extension,
  // and a bad name with no extension. The chosen target is out.yaml throughout, even where web.env
  // was suggested, so the answer must carry the panel's path and not the suggestion.
  const std::vector<Case> cases = {
      {"My WS", "txt", target, "workstation.yaml",
       R"({"cancelled":false,"path":")" + target + R"("})"},
      {"web", "env", target, "web.env", R"({"cancelled":false,"path":")" + target + R"("})"},
      {"web", "YAML", target, "web.yaml", R"({"cancelled":false,"path":")" + target + R"("})"},
      {"web-", "", target, "workstation.yaml", R"({"cancelled":false,"path":")" + target + R"("})"},
      {"web", "yaml", "", "web.yaml", R"({"cancelled":true})"},
      {"web", "yaml", dir.Join("taken"), "web.yaml", "", "a folder in the way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "." + c.ext);
    std::vector<std::string> suggestions;
    ChooseSaveFunc save = [&](const std::string& suggested) {
      suggestions.push_back(suggested);
      return base::Expected<std::string>(c.chosen);
    };
    // Putting a file inside makes "taken" a folder, and a rename cannot put a regular file in a
    // folder's place. The panel is still asked, and only the write fails.
    if (!c.err.empty()) Put(dir.Join("taken/keep"), "");
    auto answer = Download(save, c.name, c.ext, kText);
    EXPECT_THAT(suggestions, testing::ElementsAre(c.suggested));
    if (c.answer.empty()) {
      EXPECT_FALSE(answer);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().Text();
    // Compared as parsed values, so the order of the keys does not matter here.
    EXPECT_EQ(*answer, nlohmann::json::parse(c.answer));
  }
}

TEST(DownloadTest, WritesReplacesAndRefuses) {
  qmtest::TempDir dir;
  const std::string target = dir.Join("web.yaml");
  ChooseSaveFunc save = [&](const std::string&) { return base::Expected<std::string>(target); };

  ASSERT_TRUE(Download(save, "web", "yaml", "first\n"));
  EXPECT_EQ(base::ReadFile(target).value_or(""), "first\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mode is wider than the 0600 of stored templates, as this file is the user's own copy.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_TRUE(Download(save, "web", "yaml", "second\n"));
  EXPECT_EQ(base::ReadFile(target).value_or(""), "second\n");

  // The panel returns a valid path, so the size check is what stops this one, and the earlier text
  // must survive.
  auto big = Download(save, "web", "yaml", std::string(MaxWorkstationFileBytes + 1, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "the file is larger than 256 KiB");
  EXPECT_EQ(base::ReadFile(target).value_or(""), "second\n");

  auto no_panel = Download(nullptr, "web", "yaml", "x");
  ASSERT_FALSE(no_panel);
  // Matched by identity and not by wording, so callers can tell a missing panel from one that
  // broke.
  EXPECT_TRUE(base::Is(no_panel.error(), ErrNoFilePanel));

  ChooseSaveFunc broken = [](const std::string&) -> base::Expected<std::string> {
    return base::Fail("the panel broke");
  };
  auto failed = Download(broken, "web", "yaml", "x");
  ASSERT_FALSE(failed);
  // The panel's own error comes through without added words.
  EXPECT_EQ(failed.error().Text(), "the panel broke");
}

}  // namespace
}  // namespace qm::addworkstation
