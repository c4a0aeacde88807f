/*
 * Checks the share choice from its JSON record to the values derived from it, and the wording of
 * what a Windows runtime reaches. Records go through Decode and Encode, and the resulting choices
 * through Normalize and Folders, using the table from Standard. Most tests run a local table of
 * cases and attach the record or case name to failures, so a broken row can be found from the
 * output. Error messages and sentences are compared as whole strings, so rewording one in the code
 * means changing it here too.
 */
#include "internal/localruntimeshare/localruntimeshare.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qm::localruntimeshare {
namespace {

// Choice starts with All set, so a case that wants few or no standard volumes must replace
// Standard, and Names({}) is how it says none.
Selection Names(std::vector<std::string> names) {
  return {.All = false, .Names = std::move(names)};
}

TEST(DecodeTest, Records) {
  struct Case {
    std::string record;
    Choice want;
  };
  // Choice{} is the expected value for "all" because its default Standard has All set and Added is
  // empty.
  const Case cases[] = {
      {R"({"standard":"all"})", Choice{}},
      {R"({"standard":[]})", Choice{.Standard = Names({})}},
      {R"({"standard":["users"],"added":[{"hostPath":"/work","guestPath":"/src","writable":false}]})",
       Choice{.Standard = Names({"users"}), .Added = {{"/work", "/src", false}}}},
      // Only the first value counts; the tool writes one.
      {R"({"standard":"all"} trailing)", Choice{}},
  };
  for (const Case& c : cases) {
    base::Expected<Choice> got = Decode(c.record);
    ASSERT_TRUE(got.has_value()) << c.record << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.record;
  }
}

TEST(DecodeTest, Refusals) {
  struct Case {
    std::string record;
    std::string error;
  };
  // A wrong word is quoted back in the error, with its inner quotes escaped, while a wrong type
  // gets the shorter message. The "mode" row shows that unknown keys are refused inside an added
  // folder too. In the last row the first folder is complete, so the error names index 1.
  const Case cases[] = {
      {R"({"standard":"none"})", R"(standard must be "all" or a list of names, not "none")"},
      {R"({"standard":"a\"b"})", R"(standard must be "all" or a list of names, not "a\"b")"},
      {R"({"standard":7})", R"(standard must be "all" or a list of names)"},
      {R"({"standard":["users",1]})", R"(standard must be "all" or a list of names)"},
      {R"({"standard":"all","extra":1})", R"(json: unknown field "extra")"},
      {R"({"standard":"all","added":[{"hostPath":"/a","guestPath":"/a","mode":"rw"}]})",
       R"(json: unknown field "mode")"},
      {R"({"added":[]})", "standard is missing"},
      {R"({"standard":null})", "standard is missing"},
      {R"({"standard":"all","added":[{"hostPath":"/a","guestPath":"/a"},{"hostPath":"/b"}]})",
       "added[1] needs hostPath and guestPath"},
  };
  for (const Case& c : cases) {
    base::Expected<Choice> got = Decode(c.record);
    ASSERT_FALSE(got.has_value()) << c.record;
    EXPECT_EQ(got.error().Text(), c.error) << c.record;
  }
  // Here just the failure is checked, not its text.
  EXPECT_FALSE(Decode("").has_value());
  EXPECT_FALSE(Decode("[]").has_value());
}

TEST(ChoiceTest, EncodeRoundTrips) {
  const Choice choices[] = {
      Choice{},
      Choice{.Standard = Names({})},
      Choice{.Standard = Names({"users", "private"}), .Added = {{"/w", "/src", true}}},
  };
  // With nothing added the key "added" is left out, while an empty selection is still written as
  // [].
  EXPECT_EQ(Choice{}.Encode(), R"({"standard":"all"})");
  EXPECT_EQ(choices[1].Encode(), R"({"standard":[]})");
  EXPECT_EQ(
      choices[2].Encode(),
      R"({"standard":["users","private"],"added":[{"hostPath":"/w","guestPath":"/src","writable":true}]})");
  for (const Choice& c : choices) {
    // Decoding gives back an equal choice without normalising, so the order of the names has to
    // survive as well.
    base::Expected<Choice> back = Decode(c.Encode());
    ASSERT_TRUE(back.has_value()) << c.Encode();
    EXPECT_EQ(*back, c);
  }
  EXPECT_TRUE(Choice{}.IsDefault());
  EXPECT_FALSE(choices[1].IsDefault());
  // Either a selection other than all or one added folder is enough to stop being the default.
  EXPECT_FALSE((Choice{.Added = {{"/a", "/a", true}}}.IsDefault()));
}

TEST(ChoiceTest, Normalize) {
  struct Case {
    std::string name;
    Choice in;
    Choice want;
  };
  // Inputs and results are full choices, so each row also checks what happens to Added. In the
  // temporary folders row three volumes are named and the added pair equals the fourth, so all
  // four are on, the folder is absorbed, and the result is the default choice. In the last row
  // three added folders become two, because the read-only one differs in Writable.
  const Case cases[] = {
      {"all four named",
       Choice{.Standard = Names({"private-var-folders", "users", "volumes", "private"})}, Choice{}},
      {"unknown names dropped, table order",
       Choice{.Standard = Names({"private", "bogus", "users"})},
       Choice{.Standard = Names({"users", "private"})}},
      {"an added standard volume switches it on",
       Choice{.Standard = Names({}), .Added = {{"/Users", "/Users", true}}},
       Choice{.Standard = Names({"users"})}},
      {"read-only stays added",
       Choice{.Standard = Names({}), .Added = {{"/Users", "/Users", false}}},
       Choice{.Standard = Names({}), .Added = {{"/Users", "/Users", false}}}},
      {"the VM path of the temporary folders counts",
       Choice{.Standard = Names({"users", "volumes", "private"}),
              .Added = {{"/private/var/folders", "/var/folders", true}}},
       Choice{}},
      {"equal added folders become one",
       Choice{.Added = {{"/a", "/b", true}, {"/a", "/b", true}, {"/a", "/b", false}}},
       Choice{.Added = {{"/a", "/b", true}, {"/a", "/b", false}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.in.Normalize(Standard()), c.want) << c.name;
  }
}

TEST(ChoiceTest, Folders) {
  // The names are given against table order on purpose: users still comes first in the result, and
  // the added folder comes after both volumes.
  const Choice c{.Standard = Names({"private-var-folders", "users"}),
                 .Added = {{"/w", "/w", false}}};
  EXPECT_EQ(c.Folders(Standard()),
            (std::vector<Folder>{{"/Users", "/Users", true},
                                 {"/private/var/folders", "/var/folders", true},
                                 {"/w", "/w", false}}));
  // The default choice names no volume, so the four folders come from All alone.
  EXPECT_EQ(Choice{}.Folders(Standard()).size(), 4u);
}

TEST(SelectionTest, FlagAndJSON) {
  struct Case {
    Selection s;
    std::string flag;
    std::string json;
  };
  const Case cases[] = {
      {{.All = true}, "all", R"("all")"},
      {Names({"users", "private"}), "users,private", R"(["users","private"])"},
      {Names({}), "none", "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.s.Flag(), c.flag);
    EXPECT_EQ(c.s.MarshalJSON(), c.json);
    // back starts with All false and no names, so the "all" row has to switch All on. For [] the
    // value ends as it began, and there has_value is what shows that the list was accepted.
    Selection back;
    ASSERT_TRUE(back.UnmarshalJSON(nlohmann::json::parse(c.json)).has_value());
    EXPECT_EQ(back, c.s);
  }
  // All answers true without looking the name up, even for one that is in no table.
  EXPECT_TRUE(Selection{.All = true}.Has("anything"));
  EXPECT_TRUE(Names({"users"}).Has("users"));
  EXPECT_FALSE(Names({"users"}).Has("volumes"));
}

TEST(FolderTest, SpecAndMount) {
  EXPECT_EQ((Folder{"/work", "/src", false}.Spec()), "/work:/src:ro");
  EXPECT_EQ((Folder{"/work", "/work", true}.Spec()), "/work:/work:rw");
  EXPECT_EQ((Folder{"/w", "/g", true}.Mount()),
            nlohmann::json({{"hostPath", "/w"}, {"guestPath", "/g"}, {"writable", true}}));
  std::vector<Volume> table = Standard();
  // Changing the returned vector must not reach later callers, which the next check confirms by
  // asking for a new one.
  table[0].Name = "changed";
  EXPECT_EQ(Standard()[0].Name, "users");
  // Host and guest paths differ in this row, so swapping them in the conversion would be noticed.
  EXPECT_EQ(Standard()[3].Folder(), (Folder{"/private/var/folders", "/var/folders", true}));
}

TEST(WindowsReachTest, Sentences) {
  // Shared between the inputs and the expected results, so a row that expects drives gets back the
  // list it put in.
  const std::vector<Drive> drives{{"C:", "/mnt/c"}};
  struct Case {
    std::string name;
    std::string provider;
    DriveRead read;
    std::string sentence;
    // Whether the result should carry the drives from read. It defaults to false, so a row that
    // passes drives without setting it expects them to be left out.
    bool drives = false;
  };
  // Drives come back just for a running wsl2 runtime that has some: the hcs row and the stopped
  // row with drives off also pass drives and expect none. The running rows speak of what is
  // mounted now, while the stopped rows describe what a run would get. The organisation's limits
  // are set in stopped rows, one for both limits and one for each alone, because the sentence
  // changes with the combination.
  const Case cases[] = {
      {"hcs",
       "hcs",
       {.Running = true, .Drives = drives},
       "A runtime on hcs shares no folder or drive from this PC."},
      {"running, no drive, interop",
       "wsl2",
       {.Running = true, .Interop = true},
       "WSL mounts no drive from this PC in the runtime now. Anything that runs as root in the "
       "runtime can still mount one and change every file on it as you, and can start Windows "
       "programs as you."},
      {"running, drives",
       "wsl2",
       {.Running = true, .Drives = drives},
       "WSL mounts these drives from this PC in the runtime, writable, so docker run -v can give a "
       "container any folder on them. Anything that runs as root in the runtime can read and "
       "change every file on them as you.",
       true},
      {"stopped, both off",
       "wsl2",
       {.OrgLimit = {.Drives = true, .Programs = true}},
       "Your organization's host-access rule turns off this PC's drives and Windows programs in "
       "the runtime. WSL applies the rule when the runtime boots, so the first run after it "
       "arrived may still have them. Anything that runs as root in the runtime can still mount a "
       "drive by hand and change every file on it as you."},
      {"stopped, drives off",
       "wsl2",
       {.Drives = drives, .OrgLimit = {.Drives = true}},
       "Your organization's host-access rule turns off this PC's drives in the runtime, and it can "
       "start Windows programs as you. WSL applies the rule when the runtime boots, so the first "
       "run after it arrived may still have the drives. Anything that runs as root in the runtime "
       "can still mount a drive by hand and change every file on it as you."},
      {"stopped, programs off",
       "wsl2",
       {.OrgLimit = {.Programs = true}},
       "While the runtime runs, WSL mounts this PC's drives in it, writable, and anything that "
       "runs as root in it can read and change every file on them as you. Your organization's "
       "host-access rule turns off Windows programs in the runtime. WSL applies the rule when the "
       "runtime boots, so the first run after it arrived may still start them."},
      {"stopped, no limit",
       "wsl2",
       {},
       "While the runtime runs, WSL mounts this PC's drives in it, writable, and lets it start "
       "Windows programs. Anything that runs as root in the runtime can read and change every file "
       "on them as you."},
  };
  for (const Case& c : cases) {
    Reach r = WindowsReach(c.provider, c.read);
    EXPECT_TRUE(r.OK) << c.name;
    EXPECT_EQ(r.Sentence, c.sentence) << c.name;
    // The empty vector is spelled out so that both arms of the conditional have the same type.
    EXPECT_EQ(r.Drives, c.drives ? drives : std::vector<Drive>{}) << c.name;
  }
  // For a provider that is neither hcs nor wsl2 the sentence is empty even with a running runtime
  // and drives, so a caller has to look at OK before showing it.
  const Reach other = WindowsReach("vz", {.Running = true, .Drives = drives});
  EXPECT_FALSE(other.OK);
  EXPECT_EQ(other.Sentence, "");
}

}  // namespace
}  // namespace qm::localruntimeshare
