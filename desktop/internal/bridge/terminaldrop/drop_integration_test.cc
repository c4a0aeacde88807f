/*
 * Runs the drop table and its drops against real files, from the plan through the chunks to the
 * removal. Each test begins drops through a Table, which plans the manifest and makes the copy,
 * then writes, finishes or removes them and looks at what is left on disk. TMPDIR points into a
 * folder of the test's own, so counting the drop folders there shows whether anything was left
 * behind. Removing a copy is a separate step from taking its drop out of the table, and several
 * tests check the two apart. The idle rule is tested with a fake clock, so no test waits.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/crypto/encoding.h"
#include "base/files/files.h"
#include "desktop/internal/bridge/terminaldrop/terminaldrop.h"
#include "testing/fake_clock.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::terminaldrop {
namespace {

const Target kPane{.Relay = 3, .Pane = "main", .Namespace = "team", .Session = "build"};

// Every drop of a test is made inside the test's own temporary folder.
class DropTest : public ::testing::Test {
 protected:
  // tmp_ must stay declared before env_, which reads its path. Members are destroyed in reverse,
  // so TMPDIR is restored before the folder goes.
  qmtest::TempDir tmp_;
  qmtest::ScopedEnv env_{"TMPDIR", tmp_.Path()};
  qmtest::FakeClock clock_;

  // Counts only names with the prefix that makeDrop gives its folders. A directory that cannot be
  // opened also yields an empty list.
  std::vector<std::string> dropFolders() const {
    std::vector<std::string> out;
    DIR* d = opendir(tmp_.Path().c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.starts_with("qm-drop-")) out.push_back(name);
    }
    closedir(d);
    return out;
  }

  // A failed Begin is recorded and gives null instead of ending the test, so callers assert the
  // pointer before using it.
  std::shared_ptr<Drop> begin(Table& table, const Manifest& m,
                              const base::Context& admission = base::Context()) {
    base::Expected<Table::Begun> begun = table.Begin(admission, kPane, m);
    EXPECT_TRUE(begun) << begun.error().Text();
    if (!begun) return nullptr;
    EXPECT_EQ(begun->id.size(), 16u);
    return table.Get(begun->id);
  }
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  // lstat reports on the path itself, so a link in place of a file or folder would fail the type
  // checks.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Items are numbered by first appearance, files before folders: "a.txt" is 1 and "docs" is 2
// through its picture. The listed folders belong to the same item and add no third.
TEST_F(DropTest, CopyLaysOutEveryItemInItsOwnNumberedFolder) {
  Table table;
  auto d = begin(table, {.Files = {{"a.txt", 2}, {"docs/img/p.png", 0}},
                         .Folders = {"docs", "docs/img", "docs/empty"}});
  ASSERT_TRUE(d);
  const std::string dir = d->Dir();
  EXPECT_TRUE(dir.starts_with(tmp_.Path() + "/qm-drop-")) << dir;
  EXPECT_EQ(d->Items(), (std::vector<std::string>{dir + "/1/a.txt", dir + "/2/docs"}));
  EXPECT_EQ(modeOf(dir) & 0777, 0700u);
  EXPECT_EQ(modeOf(dir + "/2/docs/img") & 0777, 0700u);
  EXPECT_TRUE(S_ISDIR(modeOf(dir + "/2/docs/empty")));
  EXPECT_EQ(modeOf(dir + "/1/a.txt") & 0777, 0600u);
  EXPECT_TRUE(S_ISREG(modeOf(dir + "/2/docs/img/p.png")));

  // The empty file needs no chunk; the other one needs its two bytes.
  EXPECT_FALSE(d->Finish());
  ASSERT_TRUE(d->Write(0, 0, base::Base64Encode("hi")));
  EXPECT_TRUE(d->Finish());
  EXPECT_EQ(base::ReadFile(dir + "/1/a.txt").value_or(""), "hi");

  EXPECT_TRUE(d->Remove());
  EXPECT_TRUE(dropFolders().empty());
}

// The steps share one drop and run in order. The refused ones come first and must leave no trace,
// since the later whole chunks go to offsets that were already tried.
TEST_F(DropTest, ChunksAreCheckedBeforeTheyAreWritten) {
  Table table;
  auto d = begin(table, {.Files = {{"one", ChunkBytes}, {"two", ChunkBytes + 3}}});
  ASSERT_TRUE(d);
  const std::string full(ChunkBytes, 'x');
  struct {
    const char* name;
    int index;
    std::int64_t offset;
    std::string text;
    std::string err;  // empty: accepted
  } steps[] = {
      {"not base64", 0, 0, "a b=", "a chunk that is not base64"},
      {"unpadded base64", 0, 0, "YQ", "a chunk that is not base64"},
      {"no such file", 2, 0, base::Base64Encode("a"), "a chunk for no file of the drop"},
      {"negative index", -1, 0, base::Base64Encode("a"), "a chunk for no file of the drop"},
      {"offset between chunks", 0, 1000, base::Base64Encode("a"),
       "a chunk at an offset no chunk starts at"},
      {"negative offset", 0, -ChunkBytes, base::Base64Encode("a"),
       "a chunk at an offset no chunk starts at"},
      {"past the end of a whole-chunk file", 0, ChunkBytes, base::Base64Encode("a"),
       "a chunk of the wrong length"},
      {"empty chunk", 0, 0, "", "a chunk of the wrong length"},
      {"longer than a chunk", 1, 0, base::Base64Encode(full + "y"), "a chunk of the wrong length"},
      {"last chunk too long", 1, ChunkBytes, base::Base64Encode("abcd"),
       "a chunk of the wrong length"},
      {"a whole chunk completes the first file", 0, 0, base::Base64Encode(full), ""},
      {"the same chunk again", 0, 0, base::Base64Encode(full), "a chunk sent twice"},
      {"the tail first", 1, ChunkBytes, base::Base64Encode("end"), ""},
      {"the head after", 1, 0, base::Base64Encode(full), ""},
  };
  // The second file holds ChunkBytes + 3 bytes, so after a full chunk the tail "end" fits exactly
  // while "abcd" is one byte too long.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    base::Expected<> got = d->Write(s.index, s.offset, s.text);
    if (s.err.empty()) {
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), s.err);
    }
  }
  // The tail went in before the head, and the content is right because each chunk is written at
  // its own offset.
  EXPECT_EQ(base::ReadFile(d->Items()[1]).value_or(""), full + "end");
  EXPECT_TRUE(d->Finish());
  // File 0 already has a chunk at offset 0, yet the error is ErrGone and not the one for a
  // repeated chunk, because Write checks for a closed drop first.
  base::Expected<> late = d->Write(0, 0, base::Base64Encode("a"));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrGone));
  EXPECT_FALSE(d->Finish());
  EXPECT_TRUE(d->Remove());
  EXPECT_TRUE(d->Remove());
  EXPECT_TRUE(dropFolders().empty());
}

TEST_F(DropTest, TheLastChunkOfAOneGibibyteFileLandsWithoutWritingTheRest) {
  Table table;
  auto d = begin(table, {.Files = {{"big", MaxBytes}}});
  ASSERT_TRUE(d);
  // Works only while MaxBytes is a multiple of ChunkBytes, as Write takes no other offsets.
  ASSERT_TRUE(d->Write(0, MaxBytes - ChunkBytes, base::Base64Encode(std::string(ChunkBytes, 'z'))));
  struct stat st {};
  ASSERT_EQ(stat(d->Items()[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_size, MaxBytes);
  // st_blocks counts units of 512 bytes. The bound of eight chunks leaves room for the file
  // system's own rounding but fails if the gap were filled; it needs a file system that keeps
  // holes.
  EXPECT_LT(st.st_blocks * 512, 8 * ChunkBytes);  // sparse: only the tail is on disk
  EXPECT_FALSE(d->Finish());
  EXPECT_TRUE(d->Remove());
}

// Three refusals in turn: a local pane, an admission that ended before Begin, and a size one byte
// over the limit. The check at the end covers them all.
TEST_F(DropTest, RefusedBeginsLeaveNothingOnDisk) {
  Table table;
  Target local = kPane;
  local.Local = true;
  base::Expected<Table::Begun> refused = table.Begin(base::Context(), local, {.Files = {{"a", 1}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      Sentence(refused.error()),
      "A pane on this computer takes no dropped file yet, so nothing was pasted or uploaded.");

  auto [admission, cancel] = base::WithCancel(base::Context());
  cancel();
  base::Expected<Table::Begun> ended = table.Begin(admission, kPane, {.Files = {{"a", 1}}});
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(base::ErrCanceled));

  base::Expected<Table::Begun> tooLarge =
      table.Begin(base::Context(), kPane, {.Files = {{"a", MaxBytes + 1}}});
  ASSERT_FALSE(tooLarge);

  EXPECT_TRUE(dropFolders().empty());
  EXPECT_FALSE(table.Stale().drops.size());
}

TEST_F(DropTest, ACopyThatCannotBeMadeShowsThePathRefusal) {
  // Shadows the fixture's TMPDIR until the test ends. The parent folder does not exist, so making
  // the temporary folder fails after the plan has passed.
  qmtest::ScopedEnv nowhere("TMPDIR", tmp_.Join("missing"));
  Table table;
  base::Expected<Table::Begun> failed = table.Begin(base::Context(), kPane, {.Files = {{"a", 1}}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with("make the drop's temporary copy: "))
      << failed.error().Text();
  // The error text keeps the cause, but it is not marked as a refusal, so Sentence gives the
  // general wording.
  EXPECT_EQ(Sentence(failed.error()), PathRefusal);
}

TEST_F(DropTest, AnEndedAdmissionVoidsTheDrop) {
  Table table;
  auto [admission, cancel] = base::WithCancel(base::Context());
  // The two drops have separate admissions, and only the first is cancelled. TakeEnded must
  // therefore hand back d alone and leave the other in the table for RemoveAll.
  auto d = begin(table, {.Files = {{"a", 1}}}, admission);
  auto other = begin(table, {.Files = {{"b", 1}}});
  ASSERT_TRUE(d && other);
  cancel();
  base::Expected<> late = d->Write(0, 0, base::Base64Encode("a"));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrGone));
  EXPECT_FALSE(d->Finish());
  std::vector<std::shared_ptr<Drop>> ended = table.TakeEnded();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], d);
  EXPECT_TRUE(d->Remove());
  // One folder is left, that of the drop whose admission still stands.
  EXPECT_EQ(dropFolders().size(), 1u);
  EXPECT_TRUE(table.RemoveAll());
  EXPECT_TRUE(dropFolders().empty());
}

// The limit is 120 s, and idle must exceed it. At 120 s the second drop is exactly at the limit
// and stays, while the first, written at 100 s, is 20 s idle. One millisecond later the second is
// stale. After another 100 s the first is 120.001 s idle and goes too.
TEST_F(DropTest, StaleAfterMoreThanTheIdleTimeWithoutAChunk) {
  Table table;
  table.Now = clock_.NowFunc();
  EXPECT_EQ(table.SweepEvery(), std::chrono::seconds(30));
  base::Expected<Table::Begun> first = table.Begin(base::Context(), kPane, {.Files = {{"a", 2}}});
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->startSweep);
  base::Expected<Table::Begun> second = table.Begin(base::Context(), kPane, {.Files = {{"b", 1}}});
  ASSERT_TRUE(second);
  // One sweeper serves the whole table, so only the first Begin asks the caller to start it.
  EXPECT_FALSE(second->startSweep);
  auto a = table.Get(first->id);
  auto b = table.Get(second->id);

  clock_.Advance(std::chrono::seconds(100));
  ASSERT_TRUE(a->Write(0, 0, base::Base64Encode("aa")));  // a's last chunk now
  clock_.Advance(std::chrono::seconds(20));               // b exactly 120 s idle
  Table::StaleDrops none = table.Stale();
  EXPECT_TRUE(none.drops.empty());
  EXPECT_FALSE(none.empty);

  clock_.Advance(std::chrono::milliseconds(1));
  Table::StaleDrops one = table.Stale();
  ASSERT_EQ(one.drops.size(), 1u);
  EXPECT_EQ(one.drops[0], b);
  EXPECT_FALSE(one.empty);
  EXPECT_FALSE(table.Get(second->id));

  clock_.Advance(std::chrono::seconds(100));
  Table::StaleDrops last = table.Stale();
  ASSERT_EQ(last.drops.size(), 1u);
  EXPECT_EQ(last.drops[0], a);
  // The table is empty now, which the caller learns from this flag together with the last stale
  // drop.
  EXPECT_TRUE(last.empty);
  // Taking a drop out never removes its copy: that is the caller's part.
  EXPECT_EQ(dropFolders().size(), 2u);
  EXPECT_TRUE(a->Remove());
  EXPECT_TRUE(b->Remove());

  // The sweeper stopped with the table empty, so the next drop starts one.
  base::Expected<Table::Begun> next = table.Begin(base::Context(), kPane, {.Files = {{"c", 1}}});
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->startSweep);
  // Tells the table that the sweeper it asked for was not started. The next Begin then asks again,
  // although the table is not empty.
  table.SweepRefused();
  base::Expected<Table::Begun> after = table.Begin(base::Context(), kPane, {.Files = {{"d", 1}}});
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->startSweep);
  EXPECT_TRUE(table.RemoveAll());
  EXPECT_TRUE(dropFolders().empty());
}

// Drop takes an entry out only when both the id and the drop match, so a caller holding another
// drop cannot remove this one.
TEST_F(DropTest, TakeAndDropNameOneEntry) {
  Table table;
  base::Expected<Table::Begun> begun = table.Begin(base::Context(), kPane, {.Files = {{"a", 1}}});
  ASSERT_TRUE(begun);
  auto d = table.Get(begun->id);
  auto stranger = begin(table, {.Files = {{"b", 1}}});
  EXPECT_FALSE(table.Drop(begun->id, stranger));  // another drop: the entry stays
  EXPECT_EQ(table.Get(begun->id), d);
  EXPECT_TRUE(table.Drop(begun->id, d));
  EXPECT_FALSE(table.Get(begun->id));
  EXPECT_FALSE(table.Take(begun->id));
  EXPECT_TRUE(d->Remove());
  // The stranger was never taken out, so its folder is removed here.
  EXPECT_TRUE(table.RemoveAll());
  EXPECT_TRUE(dropFolders().empty());
}

}  // namespace
}  // namespace qm::terminaldrop
