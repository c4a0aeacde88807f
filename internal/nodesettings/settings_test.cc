/*
 * Checks the switch table and the loading of node-settings.json from a temporary home folder.
 * Accepted files are checked through Bool, which falls back to the table, and FromFile, which does
 * not. Refused files are checked by their full error text and by the error values they match.
 */
#include "internal/nodesettings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "internal/nodesettings/defs.h"
#include "testing/temp_dir.h"

namespace qm::nodesettings {
namespace {

// Written out by hand instead of being built from kDefs, so a changed key, order or separator
// shows up. A new row in the table needs this text extended too.
constexpr char kKnown[] =
    "localbindings.default, desktop.terminals, desktop.files, provider.lima, provider.wsl2";

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(DefsTest, LookupAndKnownKeys) {
  EXPECT_EQ(KnownKeys(), kKnown);
  EXPECT_TRUE(Lookup("desktop.terminals").Default);
  EXPECT_FALSE(Lookup("provider.lima").Default);
  EXPECT_EQ(Lookup("provider.wsl2").Summary,
            "the daemon registers the wsl2 provider when it next starts");
  // Retired keys are accepted in a file but are no switch.
  for (const char* key : {"desktop.sessions", "desktop.terminal", ""}) {
    // The three keys are a retired one, a misspelt one and an empty one. None equals a row's key,
    // so each gets the empty row.
    Def def = Lookup(key);
    EXPECT_TRUE(def.Key.empty()) << key;
    EXPECT_FALSE(def.Default) << key;
  }
}

TEST(DefsTest, UnknownKeyErrorNamesTheKeyAndTheKnownOnes) {
  base::Error err = UnknownKeyError("a\"b");
  EXPECT_EQ(err.Text(), std::string("unknown setting \"a\\\"b\" (known settings: ") + kKnown + ")");
  EXPECT_TRUE(base::Is(err, ErrUnknownKey));
  // ErrCorrupt is added only when Load wraps this error as the cause of an unusable file; on its
  // own the error does not match it.
  EXPECT_FALSE(base::Is(err, ErrCorrupt));
}

TEST(LoadTest, MissingFileSetsNothing) {
  qmtest::TempDir home;
  auto settings = Load(home.Path());
  ASSERT_TRUE(settings) << settings.error().Text();
  // Walks the table itself, so new switches are covered without a change here.
  for (const Def& def : kDefs) {
    EXPECT_EQ(settings->Bool(def.Key), def.Default) << def.Key;
    EXPECT_FALSE(settings->FromFile(def.Key)) << def.Key;
  }
  // A missing home folder is no different from a missing file.
  EXPECT_TRUE(Load(home.Join("absent")));
}

TEST(LoadTest, ReadsBooleanMembers) {
  struct Case {
    const char* name;
    const char* content;
    // Expected values of desktop.terminals and desktop.files, and whether
    // the file sets them.
    bool terminals, terminals_set, files, files_set;
  };
  // terminals_set and files_set tell a switch the file sets to its default from one it leaves out;
  // Bool alone gives true for both. For a repeated key the parsed document keeps the last value,
  // so the loader sees one member.
  const Case cases[] = {
      {"empty object", "{}", true, false, true, false},
      {"one switch off", R"({"desktop.terminals": false})", false, true, true, false},
      {"retired key ignored", R"({"desktop.sessions": false, "desktop.files": false})", true, false,
       false, true},
      {"set to its default", R"({"desktop.files": true})", true, false, true, true},
      {"white space around values",
       "\n{\"desktop.files\":   true  ,\"desktop.terminals\"\t:false}\n", false, true, true, true},
      {"the last of a repeated key", R"({"desktop.files": false, "desktop.files": true})", true,
       false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's file from reaching the next.
    qmtest::TempDir home;
    WriteFile(Path(home.Path()), c.content);
    auto settings = Load(home.Path());
    ASSERT_TRUE(settings) << settings.error().Text();
    EXPECT_EQ(settings->Bool("desktop.terminals"), c.terminals);
    EXPECT_EQ(settings->FromFile("desktop.terminals"), c.terminals_set);
    EXPECT_EQ(settings->Bool("desktop.files"), c.files);
    EXPECT_EQ(settings->FromFile("desktop.files"), c.files_set);
    // Retired keys are skipped before anything is stored, so this holds even for the row whose
    // file contains the key.
    EXPECT_FALSE(settings->FromFile("desktop.sessions"));
    // The key is in neither the file nor the table, so the empty row's false is returned.
    EXPECT_FALSE(settings->Bool("not.a.switch"));
  }
}

TEST(LoadTest, RefusesTheWholeFile) {
  // Deep enough to exhaust the stack of a parser that recursed without a limit. The string must
  // outlive the cases, because its row keeps only a pointer to its characters.
  const std::string deep = R"({"desktop.files":)" + std::string(100'000, '[');
  struct Case {
    const char* name;
    const char* content;
    // The error's text after "settings file unusable: <path>".
    std::string want_after_path;
    bool unknown_key;
  };
  // The last two rows depend on file order. With "zz", "aa" and then a bad "desktop.files", the
  // error names "zz"; a document with sorted keys would name "aa". The retired key's 7 passes
  // because retired keys are skipped before the check for a boolean.
  const Case cases[] = {
      {"empty", "", " is empty", false},
      {"white space only", " \n\t ", " is empty", false},
      {"null", "null", " is not a JSON object of booleans", false},
      {"array", "[true]", " is not a JSON object of booleans", false},
      {"broken", R"({"desktop.files": true)", " is not a JSON object of booleans", false},
      {"trailing data", R"({"desktop.files": true} {})", " is not a JSON object of booleans",
       false},
      {"nested far too deep", deep.c_str(), " is not a JSON object of booleans", false},
      {"quoted boolean", R"({"desktop.terminals": "false"})",
       R"(: "desktop.terminals" must be true or false)", false},
      {"number", R"({"desktop.files": 1})", R"(: "desktop.files" must be true or false)", false},
      {"null value", R"({"provider.lima": null})", R"(: "provider.lima" must be true or false)",
       false},
      {"retired key with a bad value is still ignored, a known one is not",
       R"({"desktop.sessions": 7, "provider.wsl2": {}})",
       R"(: "provider.wsl2" must be true or false)", false},
      {"unknown key", R"({"desktop.terminal": true})",
       std::string(R"(: unknown setting "desktop.terminal" (known settings: )") + kKnown + ")",
       true},
      {"key case matters", R"({"Desktop.Files": true})",
       std::string(R"(: unknown setting "Desktop.Files" (known settings: )") + kKnown + ")", true},
      // Of several bad members the first in the file is reported.
      {"bad value before unknown key", R"({"desktop.files": 1, "zz": true, "aa": true})",
       R"(: "desktop.files" must be true or false)", false},
      {"unknown key before bad value", R"({"zz": true, "aa": true, "desktop.files": 1})",
       std::string(R"(: unknown setting "zz" (known settings: )") + kKnown + ")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::TempDir home;
    // The error quotes the path as Path builds it, so the expected text takes it from there as
    // well.
    const std::string path = Path(home.Path());
    WriteFile(path, c.content);
    auto settings = Load(home.Path());
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().Text(), "settings file unusable: " + path + c.want_after_path);
    EXPECT_TRUE(base::Is(settings.error(), ErrCorrupt));
    // An unknown key matches both error values, because its own error is kept as the cause inside
    // the ErrCorrupt one.
    EXPECT_EQ(base::Is(settings.error(), ErrUnknownKey), c.unknown_key);
  }
}

TEST(LoadTest, UnreadableFileIsCorrupt) {
  qmtest::TempDir home;
  const std::string path = Path(home.Path());
  // A folder in the file's place makes the read fail with something other than ENOENT, which would
  // have counted as having no settings.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  auto settings = Load(home.Path());
  ASSERT_FALSE(settings);
  // The path appears twice: once from the loader's own "read" detail and once from the read error
  // kept whole behind it.
  EXPECT_EQ(settings.error().Text(),
            "settings file unusable: read " + path + ": read " + path + ": Is a directory");
  EXPECT_TRUE(base::Is(settings.error(), ErrCorrupt));
  // The errno is found through the wrapping because the read error is passed on as the cause and
  // not flattened to text.
  EXPECT_EQ(settings.error().Errno(), EISDIR);
}

// A trailing slash on home adds no second one, and an empty home gives a relative name.
TEST(PathTest, JoinsTheFileName) {
  EXPECT_EQ(Path("/h"), "/h/node-settings.json");
  EXPECT_EQ(Path("/h/"), "/h/node-settings.json");
  EXPECT_EQ(Path(""), "node-settings.json");
}

}  // namespace
}  // namespace qm::nodesettings
