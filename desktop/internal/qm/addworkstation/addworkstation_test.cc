/*
 * Runs template saving and listing against a real folder tree under a temporary home, and the read
 * of one workstation against scripted answers. The save and list tests check what lands on disk:
 * names, sizes, modes and leftovers. The read tests build a FakeReads, pass its MakeDeps to
 * WorkstationSource or Source, and then look at its counters to learn which source was asked. A
 * TempHome has to be declared first in a test that touches templates, since the expected paths lie
 * under it.
 */
#include "desktop/internal/qm/addworkstation/addworkstation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "base/json/record.h"
#include "testing/temp_home.h"

namespace qm::addworkstation {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type bits and keeps setuid, setgid and sticky: a regular file with
// st_mode 0100600 gives 0600. A failed stat is recorded but does not stop the test; the zeroed
// struct then gives mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// ASSERT_TRUE leaves only this helper, so a calling test goes on after a failed write and may
// report follow-on failures.
void Put(const std::string& path, std::string_view text) {
  ASSERT_TRUE(base::WriteFileAtomic(path, text, 0600)) << path;
}

// Each name is either saved under exactly that name or refused with one of two sentences. The
// device sentence is for names that pass the character rules but cannot be file names on Windows.
TEST(SaveWorkstationTemplateTest, NameRules) {
  qmtest::TempHome home;
  const std::string kNameSentence =
      " is not a template name: use lowercase letters, digits and dashes";
  const std::string kDeviceSentence =
      " names a device on Windows, so a file can't be called that: pick another name";
  struct Case {
    std::string name;
    std::string refusal;  // empty when saved
  };
  // The cases sit in pairs around each limit: com9 is refused but com0 is saved, lpt5 but not
  // lpt10, con but not console, and 63 letters pass where 64 do not. The name with an accented
  // letter is split into two literals because a hex escape takes every hex digit that follows, so
  // the b would become part of it. The newline case shows that the refusal quotes the name with
  // escapes, keeping the sentence on one line.
  const std::vector<Case> cases = {
      {"con", "\"con\"" + kDeviceSentence},
      {"lpt5", "\"lpt5\"" + kDeviceSentence},
      {"nul", "\"nul\"" + kDeviceSentence},
      {"com9", "\"com9\"" + kDeviceSentence},
      {"com0", ""},
      {"lpt10", ""},
      {"console", ""},
      {"a", ""},
      {"web-1", ""},
      {std::string(63, 'a'), ""},
      {"Web-1", "\"Web-1\"" + kNameSentence},
      {std::string(64, 'a'), "\"" + std::string(64, 'a') + "\"" + kNameSentence},
      {"web-", "\"web-\"" + kNameSentence},
      {"-web", "\"-web\"" + kNameSentence},
      {"", "\"\"" + kNameSentence},
      {"w\xc3\xa9"
       "b",
       "\"w\xc3\xa9"
       "b\"" +
           kNameSentence},
      {"../x", "\"../x\"" + kNameSentence},
      {"a\nb", "\"a\\nb\"" + kNameSentence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home, which works because no accepted name occurs twice.
    auto path = SaveWorkstationTemplate(c.name, "kind: Workstation\n");
    if (c.refusal.empty()) {
      // The fatal form is needed here, as the next lines read through path.
      ASSERT_TRUE(path) << path.error().Text();
      EXPECT_EQ(*path, home.Join("workstations/templates/" + c.name + ".yaml"));
      EXPECT_EQ(base::ReadFile(*path).value_or(""), "kind: Workstation\n");
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().Text(), c.refusal);
    }
  }
}

// The limit is inclusive: exactly MaxWorkstationFileBytes is saved, one byte more is refused.
TEST(SaveWorkstationTemplateTest, SizeLimitModesAndReplacement) {
  qmtest::TempHome home;
  std::string full(MaxWorkstationFileBytes, 'x');
  auto path = SaveWorkstationTemplate("big", full);
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(base::ReadFile(*path).value_or("").size(), MaxWorkstationFileBytes);
  EXPECT_EQ(ModeOf(*path), 0600u);
  // Both folders are created by the save itself and must be closed to other users, not just the
  // innermost one.
  EXPECT_EQ(ModeOf(TemplatesDir()), 0700u);
  EXPECT_EQ(ModeOf(home.Join("workstations")), 0700u);

  auto over = SaveWorkstationTemplate("other", full + "x");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "the file is larger than 256 KiB");
  // The refusal must come without a trace on disk, not even a shortened file.
  EXPECT_FALSE(fs::exists(TemplatesDir() + "/other.yaml"));

  // Saving under a taken name replaces the text, and the shorter text shows that no tail of the
  // old one remains. The mode must still be 0600 afterwards.
  ASSERT_TRUE(SaveWorkstationTemplate("big", "short\n"));
  EXPECT_EQ(base::ReadFile(*path).value_or(""), "short\n");
  EXPECT_EQ(ModeOf(*path), 0600u);
}

// Provokes a write that fails partway and checks both halves of the promise: the old text is still
// there, and no temporary file stays beside it.
TEST(SaveWorkstationTemplateTest, FailedWriteKeepsThePreviousTemplate) {
  qmtest::TempHome home;
  auto path = SaveWorkstationTemplate("web", "kind: Workstation\n");
  ASSERT_TRUE(path);

  // A file-size limit fails the write halfway even for root, which a
  // read-only folder would not stop.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which by default kills the process. Ignored, it lets the
  // write fail with an error that the save can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit goes down. The hard limit stays as it was, so the process may raise the
  // soft one again without privileges. With 100 bytes allowed, the 4096-byte text cannot be
  // written whole.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = SaveWorkstationTemplate("web", std::string(4096, 'y'));
  // Limit and handler go back before the first expectation, because they hold for the whole
  // process and would also cut off a test report or a later test's files.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(base::ReadFile(*path).value_or(""), "kind: Workstation\n");
  // A leftover temporary file would show up as a second entry here.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(TemplatesDir())) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_THAT(left, testing::ElementsAre("web.yaml"));
}

// A regular file sits where the parent folder belongs, so the templates folder cannot be made and
// the save has to report that.
TEST(SaveWorkstationTemplateTest, FolderInTheWayFails) {
  qmtest::TempHome home;
  Put(home.Join("workstations"), "not a folder");
  EXPECT_FALSE(SaveWorkstationTemplate("web", "a: 1\n"));
}

// A home where nothing was saved yet is a normal state, so the answer is a success with no
// entries. The next test holds the contrast: something is there but cannot be listed.
TEST(ListWorkstationTemplatesTest, NoFolderIsAnEmptyList) {
  qmtest::TempHome home;
  auto list = ListWorkstationTemplates();
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_TRUE(list->empty());
}

TEST(ListWorkstationTemplatesTest, FolderThatCannotBeReadFails) {
  qmtest::TempHome home;
  Put(home.Join("workstations/templates"), "a file, not a folder");
  auto list = ListWorkstationTemplates();
  EXPECT_FALSE(list);
}

// Bad entries are skipped silently and must not fail the whole list, so good and bad ones lie in
// the same folder.
TEST(ListWorkstationTemplatesTest, TakesOnlyGoodTemplatesSortedByName) {
  qmtest::TempHome home;
  const std::string dir = TemplatesDir();
  ASSERT_TRUE(base::MakeDirs(dir, 0700));
  const std::string kGood = "kind: Workstation\n";
  // Entries that must be left out, each next to kept ones.
  Put(dir + "/a.yml", kGood);
  // The upper-case letter breaks the name rules, so a file put there by hand is held to the same
  // rules as a saved one.
  Put(dir + "/A.yaml", kGood);
  // The extension has to match in case too; the name b alone would be fine.
  Put(dir + "/b.YAML", kGood);
  Put(dir + "/b c.yaml", kGood);
  // A folder with a fitting name is left out, since only regular files count.
  ASSERT_TRUE(base::MakeDirs(dir + "/x.yaml", 0700));
  Put(dir + "/target.txt", kGood);
  // The link leads to good text, so it is left out for being a link and not for its content.
  fs::create_symlink(dir + "/target.txt", dir + "/y.yaml");
  // The prefix has 3 bytes and the newline 1, hence the 4 taken off: the text is one byte over the
  // limit while still being plain YAML, so size is the only ground for leaving it out.
  std::string big = "k: " + std::string(MaxWorkstationFileBytes + 1 - 4, 'v') + "\n";
  ASSERT_EQ(big.size(), MaxWorkstationFileBytes + 1);
  Put(dir + "/big.yaml", big);
  // An anchor is legal YAML, yet a template that uses one is not listed.
  Put(dir + "/broken.yaml", "a: &anchor 1\n");
  Put(dir + "/empty.yaml", "");
  // Opening a pipe for reading normally waits for a writer. None comes here, so a list that opened
  // it that way would hang instead of failing.
  ASSERT_EQ(mkfifo((dir + "/pipe.yaml").c_str(), 0600), 0);
  // Kept.
  Put(dir + "/web.yaml", "kind: Workstation\nspec:\n  cpus: 2\n");
  Put(dir + "/a.yaml", kGood);
  Put(dir + "/web-2.yaml", "- 1\n- two\n");
  // The same sum without the extra byte: exactly at the limit, and kept.
  std::string edge = "k: " + std::string(MaxWorkstationFileBytes - 4, 'v') + "\n";
  Put(dir + "/edge.yaml", edge);

  auto list = ListWorkstationTemplates();
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> names;
  for (const auto& t : *list) names.push_back(t.Name);
  // The order is by name, not by file name. As names, web is a prefix of web-2 and comes first; as
  // file names, web-2.yaml would come first, because a dash sorts before a dot.
  EXPECT_THAT(names, testing::ElementsAre("a", "edge", "web", "web-2"));
  ASSERT_EQ(list->size(), 4u);
  // File keeps the text as written, while Object is the parsed form, in which cpus is a number and
  // not a string.
  EXPECT_EQ((*list)[2].File, "kind: Workstation\nspec:\n  cpus: 2\n");
  EXPECT_EQ((*list)[2].Object,
            nlohmann::json::parse(R"({"kind":"Workstation","spec":{"cpus":2}})"));
  // A list at the top level is accepted too; the listing does not ask for a mapping or a kind.
  EXPECT_EQ((*list)[3].Object, nlohmann::json::parse(R"([1,"two"])"));
  EXPECT_EQ(base::EncodeJSON((*list)[0]),
            R"({"name":"a","file":"kind: Workstation\n","object":{"kind":"Workstation"}})");
}

// A scripted daemon and tool for the source read, recording what ran.
struct FakeReads {
  std::optional<Result> api{};  // nothing: the daemon was not reached
  Result tool{};
  int api_reads = 0;
  std::vector<std::vector<std::string>> tool_runs{};
  std::chrono::nanoseconds tool_timeout{};

  // The lambdas hold a pointer to this object, so it must outlive the Deps and must not be moved
  // while they are in use.
  Deps MakeDeps() {
    Deps d;
    // The namespace and name passed in are ignored: the scripted answer comes back whatever was
    // asked, which lets a test answer with the wrong workstation.
    d.ReadAPI = [this](const base::Context&, const std::string&, const std::string&) {
      ++api_reads;
      return api;
    };
    d.RunTool = [this](const base::Context&, std::chrono::nanoseconds timeout,
                       std::vector<std::string> args) {
      tool_runs.push_back(std::move(args));
      // Holds the timeout of the latest run only, which is enough as the tests expect one run at
      // most.
      tool_timeout = timeout;
      return tool;
    };
    return d;
  }
};

// An answer marked as coming from the daemon, with the exit code left at its default.
Result Answer(std::string out) {
  Result r;
  r.Output = std::move(out);
  r.ViaAPI = true;
  return r;
}

Result ToolOut(std::string out) {
  Result r;
  r.Output = std::move(out);
  return r;
}

constexpr char kWeb[] =
    R"({"apiVersion":"core.x/v1","kind":"Workstation","metadata":{"name":"web","namespace":"default"},"spec":{"n":1}})";

// Walks the decision path of the read: names are checked first, then the daemon is asked, and the
// tool runs only when the daemon gave no Result at all.
TEST(WorkstationSourceTest, Outcomes) {
  // A refusal is still an answer. It fills the optional, so the tool must stay idle even though
  // its case has a good tool answer ready.
  Result refusal;
  refusal.ExitCode = 1;
  refusal.ViaAPI = true;
  refusal.StatusReason = "NotFound";
  refusal.Stderr = "get workstation: workstations \"web\" not found";
  // A failing tool shows in the exit code and Stderr alone, with Err unset. The timeout below sets
  // Err as well, and the two must stay distinguishable.
  Result tool_failed;
  tool_failed.ExitCode = 1;
  tool_failed.Stderr = "error: no such workstation\n";
  Result timed_out;
  timed_out.ExitCode = -1;
  timed_out.Err = base::Error("timed out after 15s");

  struct Case {
    std::string label;
    std::string ns, name;
    std::optional<Result> api;
    Result tool;
    bool api_read;     // the daemon was asked
    bool tool_ran;     // the tool ran
    std::string json;  // the JSON text
    std::string err;   // the Result's error text; empty for none
    int exit_code = 0;
    std::string status_reason{};
  };
  const std::string kOther =
      R"({"kind":"Workstation","metadata":{"name":"db","namespace":"default"}})";
  // The two refused cases script good answers on both sides, so a missing name check would show as
  // returned JSON. The mismatch cases expect exit code 0 along with an error: the read worked, but
  // its answer was for something else. The first case wraps the JSON in blanks and newlines, which
  // must be gone from the result.
  const std::vector<Case> cases = {
      {"daemon answers",
       "default",
       "web",
       Answer(std::string("\n ") + kWeb + "\n"),
       {},
       true,
       false,
       kWeb,
       ""},
      {"daemon not running", "default", "web", std::nullopt, ToolOut(kWeb), true, true, kWeb, ""},
      {"refused namespace", "Default", "web", Answer(kWeb), ToolOut(kWeb), false, false, "",
       R"("web" is not a workstation in a namespace "Default")"},
      {"refused name", "default", "web-", Answer(kWeb), ToolOut(kWeb), false, false, "",
       R"("web-" is not a workstation in a namespace "default")"},
      {"another workstation",
       "default",
       "web",
       Answer(kOther),
       {},
       true,
       false,
       "",
       R"(the read answered Workstation "db" in "default", not workstation "web" in "default")"},
      {"another kind", "default", "web", std::nullopt,
       ToolOut(R"({"kind":"Node","metadata":{"name":"web","namespace":"default"}})"), true, true,
       "", R"(the read answered Node "web" in "default", not workstation "web" in "default")"},
      {"another namespace",
       "team",
       "web",
       Answer(kWeb),
       {},
       true,
       false,
       "",
       R"(the read answered Workstation "web" in "default", not workstation "web" in "team")"},
      {"daemon refusal", "default", "web", refusal, ToolOut(kWeb), true, false, "", "", 1,
       "NotFound"},
      {"tool fails", "default", "web", std::nullopt, tool_failed, true, true, "", "", 1},
      {"tool times out", "default", "web", std::nullopt, timed_out, true, true, "",
       "timed out after 15s", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh fake for each case keeps the counters from adding up across the table.
    FakeReads fake{.api = c.api, .tool = c.tool};
    auto [json, r] = WorkstationSource(base::Context::Background(), c.ns, c.name, fake.MakeDeps());
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(r.Err ? r.Err->Text() : "", c.err);
    EXPECT_EQ(r.ExitCode, c.exit_code);
    EXPECT_EQ(r.StatusReason, c.status_reason);
    EXPECT_EQ(fake.api_reads, c.api_read ? 1 : 0);
    if (c.tool_ran) {
      ASSERT_EQ(fake.tool_runs.size(), 1u);
      EXPECT_THAT(fake.tool_runs[0], testing::ElementsAre("workstation", "get", c.name,
                                                          "--namespace=" + c.ns, "-o", "json"));
      // Checked only when the tool ran; otherwise tool_timeout would still be zero.
      EXPECT_EQ(fake.tool_timeout, std::chrono::seconds(15));
    } else {
      EXPECT_TRUE(fake.tool_runs.empty());
    }
  }
}

// Text that is not JSON gives no JSON back, and the decoder's own error stays reachable as the
// cause behind a fixed sentence.
TEST(WorkstationSourceTest, UndecodableAnswerWrapsTheDecoderError) {
  FakeReads fake{.api = Answer("not json")};
  auto [json, r] =
      WorkstationSource(base::Context::Background(), "default", "web", fake.MakeDeps());
  EXPECT_EQ(json, "");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Sentence(), "decode workstation");
  EXPECT_NE(r.Err->Cause(), nullptr);
}

// The reply holds either the object or an error sentence, and the unused key is absent from its
// JSON.
TEST(SourceTest, PageForm) {
  FakeReads ok{.api = Answer(kWeb)};
  SourceReply good = Source(base::Context::Background(), "default", "web", ok.MakeDeps());
  EXPECT_TRUE(good.OK);
  EXPECT_EQ(
      base::EncodeJSON(good),
      R"({"ok":true,"object":{"apiVersion":"core.x/v1","kind":"Workstation","metadata":{"name":"web","namespace":"default"},"spec":{"n":1}}})");

  Result refusal;
  refusal.ExitCode = 1;
  // Only the first line with text is shown, trimmed: the leading newline, the indent and the line
  // "more" all disappear from the error below.
  refusal.Stderr = "\n  get workstation: not found\nmore\n";
  FakeReads refused{.api = refusal};
  SourceReply bad = Source(base::Context::Background(), "default", "web", refused.MakeDeps());
  EXPECT_EQ(base::EncodeJSON(bad), R"({"ok":false,"error":"get workstation: not found"})");

  // The answer has no namespace, which counts as a mismatch and is shown as an empty quoted
  // string.
  FakeReads mismatch{.api = Answer(R"({"kind":"Workstation","metadata":{"name":"db"}})")};
  SourceReply other = Source(base::Context::Background(), "default", "web", mismatch.MakeDeps());
  EXPECT_FALSE(other.OK);
  EXPECT_EQ(other.Error,
            R"(the read answered Workstation "db" in "", not workstation "web" in "default")");
}

}  // namespace
}  // namespace qm::addworkstation
