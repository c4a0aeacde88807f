/*
 * Checks what a manifest turns into before anything is copied: the item names, the limits that
 * refuse it, and the exact text that comes back. Tables of cases are fed to Plan, CheckPath,
 * PathIn and WordsFor, with a SCOPED_TRACE so that a failure names its row. Texts are compared
 * whole, so rewording a sentence or an error means changing the rows that quote it. The last test
 * decodes a page message, which ties the JSON keys to the Manifest fields.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/bridge/terminaldrop/terminaldrop.h"

namespace qm::terminaldrop {
namespace {

constexpr std::int64_t MiB = 1 << 20;

// A row checks either items or err, not both: an empty err means Plan must succeed and items is
// compared in order, while a non-empty err must match the whole error text and items is ignored.
struct planCase {
  const char* name;
  Manifest m;
  std::vector<std::string> items;  // expected on success
  std::string err;                 // expected error text, else empty
};

// The count of 2 is arbitrary, since WordsFor ignores it for dropped files. The same text
// therefore serves the rows with one file and those with two.
std::string tooLargeFiles() { return WordsFor(false, 2).TooLarge; }

// Sizes sit right at each limit, so a change from "more than" to "at least" fails a row. The
// overflow row adds 1 to the largest int64 value: the total must be refused as too large although
// the sum does not fit the type.
TEST(PlanTest, LimitsAndPathRules) {
  // PathRefusal is a string_view, which does not convert to std::string implicitly, so the copy is
  // made once here for the err fields.
  const std::string pathRefusal(PathRefusal);
  // Folder arithmetic: "docs/a" of 67108864 - 512 bytes plus 512 for its entry is exactly 64 MiB
  // and passes, so "docs" itself costs nothing. With "docs/img" listed too, a size of 67108864 -
  // 1024 + 1 plus two entries of 512 comes to 67108865 and is refused. Items keep the order of
  // first appearance, files before folders: "docs" is named by its file and not repeated, and
  // "docs/img" adds no item of its own.
  const std::vector<planCase> cases = {
      {"nothing at all", {}, {}, pathRefusal},
      {"exactly 1 GiB passes",
       {.Files = {{"a", MaxBytes / 2}, {"b", MaxBytes / 2}}},
       {"a", "b"},
       ""},
      {"one byte over 1 GiB",
       {.Files = {{"a", MaxBytes / 2}, {"b", MaxBytes / 2 + 1}}},
       {},
       tooLargeFiles()},
      {"a size that would overflow the total",
       {.Files = {{"a", 1}, {"b", std::numeric_limits<std::int64_t>::max()}}},
       {},
       tooLargeFiles()},
      {"one pasted image over 1 GiB",
       {.Files = {{"image.png", MaxBytes + 1}}, .Pasted = true},
       {},
       "The pasted image is more than 1 GiB, so nothing was uploaded."},
      {"two pasted images over 1 GiB",
       {.Files = {{"a.png", MaxBytes}, {"b.png", 1}}, .Pasted = true},
       {},
       "The pasted images total more than 1 GiB, so nothing was uploaded."},
      {"a folder counted at exactly 64 MiB passes",
       {.Files = {{"docs/a", FolderBytes - EntryBytes}}, .Folders = {"docs"}},
       {"docs"},
       ""},
      {"a folder one byte over 64 MiB",
       {.Files = {{"docs/a", FolderBytes - EntryBytes + 1}}, .Folders = {"docs"}},
       {},
       "The dropped folder \"docs\" holds more than 64 MiB, the most a folder upload carries, "
       "so nothing was uploaded."},
      {"a nested empty folder adds 512",
       {.Files = {{"docs/a", FolderBytes - 2 * EntryBytes + 1}}, .Folders = {"docs", "docs/img"}},
       {},
       "The dropped folder \"docs\" holds more than 64 MiB, the most a folder upload carries, "
       "so nothing was uploaded."},
      {"a nested folder at exactly 64 MiB passes",
       {.Files = {{"docs/a", FolderBytes - 2 * EntryBytes}}, .Folders = {"docs", "docs/img"}},
       {"docs"},
       ""},
      {"the first folder over the limit is named",
       {.Files = {{"x", 1}, {"b/f", FolderBytes}, {"a/f", FolderBytes}}},
       {},
       "The dropped folder \"b\" holds more than 64 MiB, the most a folder upload carries, so "
       "nothing was uploaded."},
      {"a top-level file of 1 GiB is no folder", {.Files = {{"big", MaxBytes}}}, {"big"}, ""},
      {"a file under a file", {.Files = {{"a", 1}, {"a/b", 1}}}, {}, pathRefusal},
      {"a file under a file listed later", {.Files = {{"a/b/c", 1}, {"a/b", 1}}}, {}, pathRefusal},
      {"a folder that is a file", {.Files = {{"a", 1}}, .Folders = {"a"}}, {}, pathRefusal},
      {"a folder under a file", {.Files = {{"a", 1}}, .Folders = {"a/b"}}, {}, pathRefusal},
      {"the same path twice",
       {.Files = {{"a/b", 1}, {"a/b", 2}}},
       {},
       "Two dropped items are both named \"a/b\", so nothing was uploaded. Drop them one at a "
       "time."},
      {"a pasted path with a slash", {.Files = {{"a/b.png", 1}}, .Pasted = true}, {}, pathRefusal},
      {"a pasted drop with a folder",
       {.Files = {{"a.png", 1}}, .Folders = {"x"}, .Pasted = true},
       {},
       pathRefusal},
      {"a pasted name twice",
       {.Files = {{"a.png", 1}, {"a.png", 1}}, .Pasted = true},
       {},
       pathRefusal},
      {"a negative size", {.Files = {{"a", -1}}}, {}, pathRefusal},
      {"a leading . part", {.Files = {{"./a", 1}}}, {}, "a path with a . or .. part"},
      {"a .. part in a folder", {.Folders = {"docs/../.."}}, {}, "a path with a . or .. part"},
      {"two slashes in a row", {.Files = {{"a//b", 1}}}, {}, "a path with an empty part"},
      {"an absolute path", {.Files = {{"/etc/passwd", 1}}}, {}, "an absolute path"},
      {"two unreadable entries name the first",
       {.Files = {{"a", 1}}, .Unreadable = {"docs/x", "docs/y"}},
       {},
       "This window could not read the dropped folder \"docs/x\", so nothing was uploaded."},
      {"files first, then folders not yet named",
       {.Files = {{"b.txt", 0}, {"docs/a", 3}, {"b.txt2", 1}},
        .Folders = {"zz", "docs", "docs/img", "empty"}},
       {"b.txt", "docs", "b.txt2", "zz", "empty"},
       ""},
  };
  for (const planCase& c : cases) {
    SCOPED_TRACE(c.name);
    base::Expected<std::vector<std::string>> got = Plan(c.m);
    if (c.err.empty()) {
      // An ASSERT leaves the whole test at the first row with the wrong outcome, because the next
      // line reads a value or an error that would not be there. A mere difference in content is an
      // EXPECT, so later rows still run.
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.items);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

// Separates the two kinds of error Plan returns. A limit gives a refusal, whose own text is for
// the user; a bad path gives a plain error, whose text Sentence replaces with PathRefusal.
TEST(PlanTest, RefusalsAreSentencesAndPathErrorsAreNot) {
  base::Expected<std::vector<std::string>> tooLarge = Plan({.Files = {{"a", MaxBytes + 1}}});
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(Sentence(tooLarge.error()), tooLargeFiles());
  // A caller may wrap the refusal with context. The "begin" prefix must not reach the user, so
  // Sentence has to find the refusal inside the wrapper.
  EXPECT_EQ(Sentence(base::Error("begin", tooLarge.error())), tooLargeFiles());

  base::Expected<std::vector<std::string>> badPath = Plan({.Files = {{"../a", 1}}});
  ASSERT_FALSE(badPath);
  EXPECT_FALSE(badPath.error().Is(ErrRefusal));
  EXPECT_EQ(Sentence(badPath.error()), PathRefusal);
}

// The first bad part decides the error: "a//.." reports the empty part, "a/./" the dot before its
// trailing empty part. A leading slash counts as absolute, not as an empty part, and "..." and
// ".d" are ordinary names. The NUL row passes its length explicitly, as the string would otherwise
// end at "a".
TEST(PlanTest, CheckPath) {
  struct {
    std::string path;
    std::string err;
  } cases[] = {
      {"a", ""},
      {"a/b.c/.d", ""},
      {"...", ""},
      {"", "an empty path"},
      {"/a", "an absolute path"},
      {std::string("a\0b", 3), "a path holding a NUL"},
      {"a/", "a path with an empty part"},
      {"a//..", "a path with an empty part"},
      {"a/../b", "a path with a . or .. part"},
      {"a/./", "a path with a . or .. part"},
      {"..", "a path with a . or .. part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    base::Expected<> got = CheckPath(c.path);
    if (c.err.empty()) {
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

// Unlike CheckPath, PathIn accepts dots and double slashes and judges only where the joined path
// ends up. "a/../../d/x" steps out of /tmp/d and back in, so it passes as /tmp/d/x. "../d2/x"
// becomes /tmp/d2/x, which begins with the text "/tmp/d" yet lies outside, so comparing bare
// prefixes would not do. A result equal to the folder itself, as from "a/..", is refused too.
TEST(PlanTest, PathInStaysInsideTheFolder) {
  struct {
    std::string folder, rel, want;  // want empty: refused
  } cases[] = {
      {"/tmp/d", "a/b", "/tmp/d/a/b"},
      {"/tmp/d/", "a/./b//c", "/tmp/d/a/b/c"},
      {"/tmp/d", "/etc", "/tmp/d/etc"},
      {"/tmp/d", "a/../b", "/tmp/d/b"},
      {"/tmp/d", "", ""},
      {"/tmp/d", ".", ""},
      {"/tmp/d", "a/..", ""},
      {"/tmp/d", "..", ""},
      {"/tmp/d", "../d2/x", ""},
      {"/tmp/d", "a/../../d/x", "/tmp/d/x"},
      {"/tmp/d", "../../../etc", ""},
      {"/", "etc", "/etc"},
      {"/", "..", ""},
      {"rel", "x", "rel/x"},
      {"rel", "../x", ""},
      {".", "x", "x"},
      {".", "../x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " + " + c.rel);
    base::Expected<std::string> got = PathIn(c.folder, c.rel);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().Text(), "a path that leaves the drop's directory");
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// For dropped files the count makes no difference; for pasted ones 0 and 1 share the singular text
// and 2 switches to the plural.
TEST(PlanTest, WordsColumnFollowsPastedAndCount) {
  struct {
    bool pasted;
    std::size_t files;
    std::string uploading;
  } cases[] = {
      {false, 0, "Uploading the dropped files to the session's workstation."},
      {false, 1, "Uploading the dropped files to the session's workstation."},
      {true, 0, "Uploading the pasted image to the session's workstation."},
      {true, 1, "Uploading the pasted image to the session's workstation."},
      {true, 2, "Uploading the pasted images to the session's workstation."},
  };
  for (const auto& c : cases) {
    // The count is part of the trace because several rows expect the same sentence.
    SCOPED_TRACE(c.uploading + std::to_string(c.files));
    EXPECT_EQ(WordsFor(c.pasted, c.files).Uploading, c.uploading);
  }
  // Goes through Manifest::Words to show that the count comes from the length of Files.
  Manifest two{.Files = {{"a.png", 1}, {"b.png", 1}}, .Pasted = true};
  EXPECT_EQ(two.Words().NotPasted,
            "The pasted images were uploaded, but the pane changed before their paths could be "
            "pasted.");
  // The placeholder must still be in the text, since the reason for a failure is put in its place
  // later.
  EXPECT_NE(WordsFor(false, 1).Failed.find("%s"), std::string::npos);
}

// Decoding alone is tested, without the path rules: Plan would refuse this manifest, as a pasted
// drop may hold neither a folder nor a path with a slash.
TEST(PlanTest, ManifestFromThePage) {
  auto m = base::DecodeJSON<Manifest>(
      R"({"files":[{"path":"docs/a.txt","size":3}],"folders":["docs"],"unreadable":[],"pasted":true})");
  ASSERT_TRUE(m) << m.error().Text();
  // Asserted rather than expected, because the next lines index element 0.
  ASSERT_EQ(m->Files.size(), 1u);
  EXPECT_EQ(m->Files[0].Path, "docs/a.txt");
  EXPECT_EQ(m->Files[0].Size, 3);
  EXPECT_EQ(m->Folders, std::vector<std::string>{"docs"});
  EXPECT_TRUE(m->Pasted);
}

}  // namespace
}  // namespace qm::terminaldrop
