// The store with its real file in a temporary folder: reading, pruning at
// open, what is left untouched, and writes that fail and are tried again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "desktop/internal/bridge/errorlog/scope_name.h"
#include "desktop/internal/bridge/errorlog/store.h"
#include "desktop/internal/bridge/errorlog/test_store.h"
#include "testing/temp_dir.h"

namespace qm::errorlog {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The store's reads and edits take spans of std::string, so the scope name is kept as a string and
// as a one-element list.
const std::string kSelf(SelfScope);
const std::vector<std::string> kSelfOnly{kSelf};

// A failed read gives its error in angle brackets, so a text comparison shows the reason and a
// JSON parse of it fails.
std::string readText(const std::string& path) {
  auto text = base::ReadFile(path);
  return text ? *text : "<" + text.error().Text() + ">";
}

class StoreFileTest : public ::testing::Test {
 protected:
  // Each call builds a separate store over the same path, so whatever a second one holds has come
  // through the file.
  std::pair<std::shared_ptr<Store>, base::Expected<>> open() {
    return OpenStore(t_.options(path_));
  }
  // ASSERT_TRUE returns only from this helper; the calling test carries on after a failure here.
  void writeFile(std::string_view text) {
    ASSERT_TRUE(base::WriteFileAtomic(path_, text).has_value());
  }
  std::string now() const { return formatTime(clockNow(t_.clock.NowFunc())); }

  // dir_ must stay declared above path_, whose initializer uses it.
  qmtest::TempDir dir_;
  std::string path_ = dir_.Join("desktop-errors.json");
  testutil::TestStore t_;
};

// Takes one plain entry and one run entry through a write and a reopen. The Detail holds a
// newline, angle brackets, an ampersand and quotes, so the comparison below also covers the
// escaping.
TEST_F(StoreFileTest, EntriesRoundTripThroughTheFile) {
  auto [store, opened] = open();
  ASSERT_TRUE(opened.has_value());
  store->PostEntry(SelfScope, Post{.Source = "workstation.start",
                                   .Title = "Couldn\u2019t start",
                                   .Detail = "line one\nline <two> & \"three\""});
  t_.clock.Advance(1s);
  // The third failure makes the entry with count 3 and the fourth raises it to 4, the count
  // expected in the file.
  for (int i = 0; i < 4; ++i) store->PostFailure("Lab/alice", Post{.Source = "desktop.statusRead"});
  // The mark comes a second after the self entry, which is therefore seen; the Lab/alice entry was
  // never marked and is the one unseen after reopening.
  store->MarkSeen(kSelfOnly);
  ASSERT_TRUE(store->Flush().has_value());

  const std::vector<std::string> both{kSelf, "Lab/alice"};
  auto [again, reopened] = open();
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(again->Read(both).Entries, store->Read(both).Entries);
  EXPECT_EQ(again->Read(both).Unseen, 1);
  // Nothing was pruned, so the reopened store has nothing to write.
  EXPECT_EQ(again->Revision(), 0u);

  auto doc = nlohmann::json::parse(readText(path_));
  EXPECT_EQ(doc[kSelf]["seenAt"], now());
  EXPECT_EQ(doc["Lab/alice"]["seenAt"], "");
  EXPECT_EQ(doc["Lab/alice"]["entries"][0]["count"], 4);
}

// Damage inside a well-formed document is dropped piece by piece and does not make the open fail.
// Entries go for an empty or numeric id, a count of 0, an unreadable firstAt or a missing lastAt.
// Missing source, title and detail are accepted, as entry "b" shows, and so are keys in another
// letter case.
TEST_F(StoreFileTest, ReadingKeepsWhatIsUsableAndDropsTheRest) {
  const std::string t1 = "2026-12-08T09:00:00.000Z";
  const std::string good = R"({"id":"a","source":"s","title":"t","detail":"d","firstAt":")" + t1 +
                           R"(","lastAt":")" + t1 + R"(","count":2})";
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::string> ids;  // of the self scope after open
    std::string seenAt;
  };
  const std::string self = "\"" + kSelf + "\":";
  const Case cases[] = {
      {"a good entry", "{" + self + R"({"entries":[)" + good + "]}}", {"a"}, ""},
      {"keys in another case",
       "{" + self + R"({"Entries":[{"ID":"b","FirstAt":")" + t1 + R"(","LASTAT":")" + t1 +
           R"(","Count":1}],"SeenAt":")" + t1 + "\"}}",
       {"b"},
       t1},
      {"entries that are not well formed go",
       "{" + self + R"({"entries":[)" + good +
           R"(,{"id":"","firstAt":"x","lastAt":"x","count":1},)"
           R"({"id":"c","firstAt":")" +
           t1 + R"(","lastAt":")" + t1 +
           R"(","count":0},)"
           R"({"id":"d","firstAt":"soon","lastAt":")" +
           t1 +
           R"(","count":1},)"
           R"({"id":"e","firstAt":")" +
           t1 +
           R"(","count":1},)"
           R"({"id":7,"firstAt":")" +
           t1 + R"(","lastAt":")" + t1 +
           R"(","count":1},)"
           R"("not an entry"]}})",
       {"a"},
       ""},
      {"an unreadable seenAt becomes empty",
       "{" + self + R"({"entries":[)" + good + R"(],"seenAt":"last week"}})",
       {"a"},
       ""},
      {"a scope of the wrong shape goes", "{" + self + R"({"entries":{"id":"a"}}})", {}, ""},
      {"a scope that is not an object goes", "{" + self + "[1,2]}", {}, ""},
  };
  for (const Case& c : cases) {
    writeFile(c.file);
    // Midnight of 9 December is 15 hours after t1, so no entry goes for its age and only its form
    // decides.
    t_.clock.Set(std::chrono::sys_days(std::chrono::year(2026) / 12 / 9));
    auto [store, opened] = open();
    EXPECT_TRUE(opened.has_value()) << c.name;
    std::vector<std::string> ids;
    for (const Scoped& s : store->Read(kSelfOnly).Entries) ids.push_back(s.Entry.ID);
    EXPECT_EQ(ids, c.ids) << c.name;
    // What the reader drops does not raise the revision, so without this mark Flush would have
    // nothing to do and the old text would stay on disk.
    store->MarkSeen(std::vector<std::string>{"probe"});  // forces a write of what was read
    ASSERT_TRUE(store->Flush().has_value());
    auto doc = nlohmann::json::parse(readText(path_));
    // Where no entry is expected the whole scope went, so the written document has no seenAt for
    // it to compare.
    if (!c.ids.empty()) {
      EXPECT_EQ(doc[kSelf]["seenAt"], c.seenAt) << c.name;
    }
  }
}

// Checks both levels of pruning, whole scopes and single entries, through the revision and the
// file. Each case where something goes expects revision 1, since load raises it once however much
// it drops.
TEST_F(StoreFileTest, OpeningPrunesOldScopesAndWritesOnlyWhenSomethingWent) {
  // Now is 2026-12-20; the cutoff is 2026-12-05.
  t_.clock.Set(std::chrono::sys_days(std::chrono::year(2026) / 12 / 20));
  // Both times are the same, and source, title and detail are left out, which the reader accepts.
  auto entry = [](std::string id, std::string lastAt) {
    return R"({"id":")" + id + R"(","firstAt":")" + lastAt + R"(","lastAt":")" + lastAt +
           R"(","count":1})";
  };
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::string> scopesAfter;
    std::uint64_t revision;
  };
  const Case cases[] = {
      {"all live",
       R"({"a":{"entries":[)" + entry("1", "2026-12-19T00:00:00.000Z") + "]}}",
       {"a"},
       0},
      {"scope without entries or seenAt",
       R"({"a":{"entries":[)" + entry("1", "2026-12-19T00:00:00.000Z") +
           R"(]},"b":{"entries":[]}})",
       {"a"},
       1},
      {"scope seen lately is kept",
       R"({"b":{"entries":[],"seenAt":"2026-12-10T00:00:00.000Z"}})",
       {"b"},
       0},
      {"scope seen long ago goes",
       R"({"b":{"entries":[],"seenAt":"2026-12-01T00:00:00.000Z"}})",
       {},
       1},
      {"scope whose newest entry is old goes",
       R"({"a":{"entries":[)" + entry("1", "2026-12-04T23:59:59.999Z") + "]}}",
       {},
       1},
      {"old entry of a live scope goes",
       R"({"a":{"entries":[)" + entry("1", "2026-12-04T00:00:00.000Z") + "," +
           entry("2", "2026-12-19T00:00:00.000Z") + "]}}",
       {"a"},
       1},
  };
  // The boundary case is the entry at 23:59:59.999 on 4 December: one millisecond before the
  // cutoff, so its scope goes.
  for (const Case& c : cases) {
    writeFile(c.file);
    auto [store, opened] = open();
    EXPECT_TRUE(opened.has_value()) << c.name;
    EXPECT_EQ(store->Revision(), c.revision) << c.name;
    ASSERT_TRUE(store->Flush().has_value());
    auto doc = nlohmann::json::parse(readText(path_));
    if (c.revision == 0) {
      // Comparing the text byte for byte shows that the file was not written again, which a
      // comparison of parsed values could miss.
      EXPECT_EQ(readText(path_), c.file) << c.name << ": written without a change";
      continue;
    }
    std::vector<std::string> names;
    for (const auto& [name, v] : doc.items()) names.push_back(name);
    EXPECT_EQ(names, c.scopesAfter) << c.name;
  }
}

// Pairs each of three first changes with each of four texts. An empty file counts as unreadable
// here, unlike a missing one, which opens without an error.
TEST_F(StoreFileTest, UnreadableFileIsLeftAloneUntilTheFirstChange) {
  struct Case {
    std::string name;
    std::function<void(Store&)> change;
  };
  const Case cases[] = {
      {"post", [](Store& s) { s.PostEntry(SelfScope, Post{.Source = "page"}); }},
      {"mark", [](Store& s) { s.MarkSeen(kSelfOnly); }},
      {"third failure",
       [](Store& s) {
         // Failures one and two leave the revision alone, so the third is the first change that
         // allows a write.
         for (int i = 0; i < 3; ++i) s.PostFailure(SelfScope, Post{.Source = "page"});
       }},
  };
  const std::string texts[] = {"not json {", "[1,2,3]", "\"text\"", ""};
  for (const Case& c : cases) {
    for (const std::string& text : texts) {
      writeFile(text);
      auto [store, opened] = open();
      EXPECT_FALSE(opened.has_value()) << c.name << " / " << text;
      EXPECT_THAT(store->Read(kSelfOnly).Entries, IsEmpty());
      // Neither reads, flushes nor edits that change nothing touch the file.
      store->Clear(kSelfOnly);
      store->Dismiss(kSelfOnly, "x");
      // A single failure only counts within its run. It uses another source so that it does not
      // add to the run of "page" in the third-failure case.
      store->PostFailure(SelfScope, Post{.Source = "other"});
      ASSERT_TRUE(store->Flush().has_value());
      // The revision is still 0 and equals the written one, so even the final flush returns
      // success without a try.
      ASSERT_TRUE(store->FinalFlush().has_value());
      EXPECT_EQ(readText(path_), text) << c.name;

      c.change(*store);
      ASSERT_TRUE(store->Flush().has_value());
      // The first change replaces the unreadable text with a document built from memory alone.
      EXPECT_TRUE(nlohmann::json::parse(readText(path_)).contains(kSelf)) << c.name;
    }
  }
}

// The open error is passed on with its errno, and the store still takes posts in memory. No flush
// is made, as a folder occupies the path.
TEST_F(StoreFileTest, FileThatCannotBeOpenedGivesAnEmptyStore) {
  std::filesystem::create_directory(path_);  // a folder where the file should be
  auto [store, opened] = open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().Errno(), EISDIR);
  EXPECT_EQ(store->Revision(), 0u);
  store->PostEntry(SelfScope, Post{.Source = "page"});
  EXPECT_THAT(store->Read(kSelfOnly).Entries, ::testing::SizeIs(1));
}

// Opening without a file leaves revision 0, so the flush succeeds without creating one.
TEST_F(StoreFileTest, MissingFileIsNoError) {
  auto [store, opened] = open();
  EXPECT_TRUE(opened.has_value());
  ASSERT_TRUE(store->Flush().has_value());
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// The post makes revision 1 and the first flush writes it; the next two calls find nothing new.
// Marking the scope seen makes revision 2 and so the second write.
TEST_F(StoreFileTest, OneWritePerRevision) {
  auto [store, opened] = OpenStore(t_.options(""));
  store->PostEntry(SelfScope, Post{.Source = "page"});
  ASSERT_TRUE(store->Flush().has_value());
  ASSERT_TRUE(store->Flush().has_value());
  ASSERT_TRUE(store->FinalFlush().has_value());
  EXPECT_EQ(t_.writes->size(), 1u);
  store->MarkSeen(kSelfOnly);
  ASSERT_TRUE(store->Flush().has_value());
  EXPECT_EQ(t_.writes->size(), 2u);
}

// The file's folder is blocked by a plain file of the same name until the
// test removes it: a write fails the way a full or read-only disk would.
class FailingWriteTest : public StoreFileTest {
 protected:
  // With a plain file named "home", no path below it can be opened or created. Once unblock
  // removes it, a successful write has to create the folder as well.
  void SetUp() override { ASSERT_TRUE(base::WriteFileAtomic(blocker_, "in the way").has_value()); }
  void unblock() { std::filesystem::remove(blocker_); }

  std::string blocker_ = dir_.Join("home");
  Options blocked() const { return t_.options(blocker_ + "/desktop-errors.json"); }
};

TEST_F(FailingWriteTest, FailedWriteIsTriedAgainAtTheSameRevision) {
  // Only the store is taken from the pair, since what the open reports at the blocked path does
  // not matter here.
  auto store = OpenStore(blocked()).first;
  store->PostEntry(SelfScope, Post{.Source = "page", .Title = "kept"});
  // This failure sets the start of the retry spacing to the present time of the test clock.
  EXPECT_FALSE(store->Flush().has_value());

  unblock();
  // Right after a failure the same revision waits, so a broken disk is not
  // written at every push ...
  EXPECT_TRUE(store->Flush().has_value());
  // The flush above returned success without trying, so the absence of the folder is what proves
  // that it waited.
  EXPECT_FALSE(std::filesystem::exists(blocker_));
  // ... and is written once the spacing has passed, with no new change.
  t_.clock.Advance(flushRetryInterval);
  // Exactly flushRetryInterval has passed, which is enough because flush skips only while the time
  // is strictly earlier.
  EXPECT_TRUE(store->Flush().has_value());
  auto doc = nlohmann::json::parse(readText(blocker_ + "/desktop-errors.json"));
  EXPECT_EQ(doc[kSelf]["entries"][0]["title"], "kept");
}

// The clock never moves here, so it is the new revision that lifts the wait: revision 1 failed and
// the second post makes it 2. That one write holds both entries.
TEST_F(FailingWriteTest, NewChangeIsWrittenAtOnceAfterAFailure) {
  auto store = OpenStore(blocked()).first;
  store->PostEntry(SelfScope, Post{.Source = "page", .Title = "first"});
  EXPECT_FALSE(store->Flush().has_value());
  unblock();
  store->PostEntry(SelfScope, Post{.Source = "page", .Title = "second"});
  EXPECT_TRUE(store->Flush().has_value());
  auto doc = nlohmann::json::parse(readText(blocker_ + "/desktop-errors.json"));
  EXPECT_EQ(doc[kSelf]["entries"].size(), 2u);
}

TEST_F(StoreFileTest, FinalFlushTriesTwiceWithoutWaiting) {
  struct Case {
    int failures;  // writes that fail before they work again
    bool written;
    int calls;  // the push's flush and the final flush's tries
  };
  // With no failure the push writes and the final flush has nothing to do: 1 call. With one, the
  // final flush succeeds at its first try: 2. With two, its second try succeeds: 3. With three,
  // all 3 calls fail and nothing is written.
  const Case cases[] = {{0, true, 1}, {1, true, 2}, {2, true, 3}, {3, false, 3}};
  for (const Case& c : cases) {
    // Removes the file of the case before, so that its existence at the end speaks for this case
    // alone.
    std::filesystem::remove(path_);
    Options options = t_.options(path_);
    int calls = 0;
    options.Write = [&](const std::string& path, std::string_view bytes) -> base::Expected<> {
      // The count goes up before the comparison, so with failures at 2 calls 1 and 2 fail and call
      // 3 writes.
      if (++calls <= c.failures) return base::Fail("write: no space left on device");
      return base::WriteFileAtomic(path, bytes);
    };
    auto store = OpenStore(options).first;
    store->PostEntry(SelfScope, Post{.Source = "page", .Title = "last words"});
    (void)store->Flush();  // the last push, moments before the end
    // The clock has not moved since the failed push, so a spaced flush would skip; a write here
    // shows that the final one ignores the spacing.
    auto final = store->FinalFlush();
    EXPECT_EQ(final.has_value(), c.written) << c.failures;
    EXPECT_EQ(calls, c.calls) << c.failures;
    EXPECT_EQ(std::filesystem::exists(path_), c.written) << c.failures;
  }
}

}  // namespace
}  // namespace qm::errorlog
