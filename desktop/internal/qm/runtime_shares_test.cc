/*
 * Checks the folded panels, drafts and wording against exact strings, so a change of text in the
 * code has to be matched here. Most cases build a row with runtimeRow, fold it for a platform word
 * and compare the flags, note and summary. The Mac cases turn on what the record holds, the
 * Windows ones on provider, phase and the last seen reach. Some results are encoded to JSON as
 * well, to pin which empty fields are written.
 */
#include "desktop/internal/qm/runtime_shares.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/record.h"

namespace qm {
namespace {

namespace lrs = localruntimeshare;

// The summary of the default choice, expected both when there is no record and when the record
// cannot be read.
constexpr char kAllSummary[] =
    "It shares /Users, /Volumes, /private and /private/var/folders from this Mac, and anything "
    "that runs as root in its VM can read and change all of them. Change them in Settings, Local "
    "runtime.";
constexpr char kNoFolder[] =
    "It shares no folder from this Mac. To share one, go to Settings, Local runtime.";
constexpr char kUnreadable[] =
    "The runtime's record of its shared folders cannot be read, so this shows the default. Apply "
    "records it again.";

// The phase is always "Running", which the Windows panel needs before it uses a seen reach; tests
// of a stopped runtime overwrite it.
Workstation runtimeRow(std::string provider, std::string record) {
  Workstation w;
  w.Namespace = "local";
  w.Name = "local-runtime";
  w.Provider = std::move(provider);
  w.Phase = "Running";
  w.shareRecord = std::move(record);
  return w;
}

// Flags come in the order of the standard table: users, volumes, private, private-var-folders.
// Standard must be engaged, as it is dereferenced unchecked.
std::vector<bool> onFlags(const RuntimeShares& p) {
  std::vector<bool> on;
  for (const RuntimeShareVolume& v : *p.Standard) on.push_back(v.On);
  return on;
}

TEST(RuntimeSharesTest, MacPanelFromTheRecord) {
  struct Case {
    std::string name;
    std::string record;
    std::vector<bool> on;
    std::size_t added;
    std::string note;
    std::string summary;
  };
  // An empty record turns all four volumes on, while an explicit empty list turns them off.
  // Decoding is strict: one extra key rejects the whole record, even with a valid "standard"
  // beside it, and the panel falls back to the default with a note.
  const Case cases[] = {
      {"no record", "", {true, true, true, true}, 0, "", kAllSummary},
      {"nothing on", R"({"standard":[]})", {false, false, false, false}, 0, "", kNoFolder},
      {"refused selection",
       R"({"standard":"none"})",
       {true, true, true, true},
       0,
       kUnreadable,
       kAllSummary},
      {"extra key",
       R"({"standard":"all","extra":1})",
       {true, true, true, true},
       0,
       kUnreadable,
       kAllSummary},
      {"some and a read-only folder",
       R"({"standard":["users"],"added":[{"hostPath":"/work","guestPath":"/src","writable":false},{"hostPath":"/w2","guestPath":"/w2","writable":true}]})",
       {true, false, false, false},
       2,
       "",
       "It shares /Users, /work (read-only) and /w2 from this Mac, and anything that runs as root "
       "in its VM can read all of them and change every one not marked read-only. Change them in "
       "Settings, Local runtime."},
  };
  for (const Case& c : cases) {
    const Workstation row = runtimeRow("vz", c.record);
    // The elected provider and the empty reach have no effect on the Mac panel; the row's own
    // provider decides.
    std::optional<RuntimeShares> p = FoldRuntimeShares("darwin", &row, "vz", {});
    ASSERT_TRUE(p.has_value()) << c.name;
    EXPECT_TRUE(p->Created) << c.name;
    EXPECT_TRUE(p->CanChange) << c.name;
    EXPECT_EQ(onFlags(*p), c.on) << c.name;
    EXPECT_EQ(p->Added->size(), c.added) << c.name;
    EXPECT_EQ(p->Note, c.note) << c.name;
    EXPECT_EQ(p->Summary, c.summary) << c.name;
  }
}

TEST(RuntimeSharesTest, MacPanelShapes) {
  std::optional<RuntimeShares> none = FoldRuntimeShares("darwin", nullptr, "", {});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->Created);
  EXPECT_TRUE(none->Description.ends_with(
      "read and change all of them. Your choice applies when you create the runtime."));
  // The hint is copied from the result so that its wording is not pinned here; the check after
  // this one only asks that it is not empty.
  EXPECT_EQ((*none->Standard)[3], (RuntimeShareVolume{.Name = "private-var-folders",
                                                      .Label = "/private/var/folders",
                                                      .Hint = (*none->Standard)[3].Hint,
                                                      .On = true}));
  EXPECT_FALSE((*none->Standard)[3].Hint.empty());

  // Added folders are shown as recorded, not normalised.
  const Workstation dup = runtimeRow(
      "",
      R"({"standard":[],"added":[{"hostPath":"/Users","guestPath":"/Users","writable":true}]})");
  // The row's empty provider is handled like vz, so the record is still read and its folder shown.
  EXPECT_EQ(FoldRuntimeShares("darwin", &dup, "", {})->Added->size(), 1u);

  const Workstation docker = runtimeRow("docker", "");
  // Electing vz does not help a runtime that already exists on docker: the row's provider wins.
  std::optional<RuntimeShares> other = FoldRuntimeShares("darwin", &docker, "vz", {});
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->CanChange);
  EXPECT_EQ(other->Note, "This runtime runs on docker, which shares no folder from this Mac.");
  EXPECT_EQ(other->Summary, other->Note);
  EXPECT_TRUE(other->Standard->empty());
  // Finding the two keys side by side proves that both empty lists are written as [] and in field
  // order.
  EXPECT_EQ(base::EncodeJSON(*other).find(R"("standard":[],"added":[])") != std::string::npos, true)
      << base::EncodeJSON(*other);

  // The platform is checked before the row, so even an existing runtime gives no panel on linux.
  EXPECT_FALSE(FoldRuntimeShares("linux", &docker, "vz", {}).has_value());
  EXPECT_FALSE(OffersRuntimeShares("linux"));
}

TEST(RuntimeSharesTest, WindowsPanel) {
  Workstation wsl = runtimeRow("wsl2", "");
  // The limit is set although the first fold ignores it: while the runtime runs, the seen reach
  // overrides the answer derived from the limit. It shows only once the phase changes.
  wsl.orgLimit = {.Drives = true};
  const RuntimeReach seen{.Printed = true,
                          .Sentence = "WSL mounts these drives.",
                          .Drives = {{"C:", "/mnt/c"}, {"D:", "/mnt/d"}}};
  // hcs is elected, yet the row's wsl2 counts; otherwise the seen drives would not be used.
  std::optional<RuntimeShares> running = FoldRuntimeShares("windows", &wsl, "hcs", seen);
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->CanChange);
  EXPECT_TRUE(running->Created);
  EXPECT_EQ(running->Description, "WSL mounts these drives.");
  ASSERT_EQ(running->Drives.size(), 2u);
  EXPECT_EQ(running->Drives[0],
            (RuntimeShareFolder{"C:", "/mnt/c", true, "At /mnt/c in the runtime."}));
  EXPECT_EQ(running->Summary,
            "WSL mounts these drives. The drives: C: and D:. See Settings, Local runtime.");

  wsl.Phase = "Stopped";
  // The same reach is passed again, so the phase alone makes the panel drop the drives and fall
  // back to the organization's rule.
  std::optional<RuntimeShares> stopped = FoldWindowsRuntimeShares(&wsl, "", seen);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->Description.starts_with(
      "Your organization's host-access rule turns off this PC's drives in the runtime"));
  EXPECT_TRUE(stopped->Drives.empty());

  // Without a row the elected provider speaks.
  std::optional<RuntimeShares> hcs = FoldWindowsRuntimeShares(nullptr, "hcs", seen);
  ASSERT_TRUE(hcs.has_value());
  EXPECT_FALSE(hcs->Created);
  EXPECT_EQ(
      hcs->Summary,
      "A runtime on hcs shares no folder or drive from this PC. See Settings, Local runtime.");
  EXPECT_FALSE(FoldWindowsRuntimeShares(nullptr, "vz", seen).has_value());
}

TEST(RuntimeSharesTest, FolderDetails) {
  struct Case {
    lrs::Folder f;
    std::string detail;
  };
  // The four combinations of same or different path and writable or not; only the plain writable
  // one needs no detail.
  const Case cases[] = {
      {{"/a", "/a", true}, ""},
      {{"/a", "/a", false}, "Read-only."},
      {{"/a", "/b", false}, "At /b in the VM, read-only."},
      {{"/a", "/b", true}, "At /b in the VM."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuntimeShareFolderOf(c.f).Detail, c.detail) << c.f.Spec();
  }
  // An empty detail is left out of the JSON, unlike writable, which is written in either state.
  EXPECT_EQ(base::EncodeJSON(RuntimeShareFolderOf({"/a", "/a", true})),
            R"({"hostPath":"/a","guestPath":"/a","writable":true})");
}

TEST(RuntimeSharesTest, Drafts) {
  // The names arrive out of table order, /Users is already shared by the users volume, and /w
  // appears twice.
  base::Expected<ShareDraft> draft = base::DecodeJSON<ShareDraft>(
      R"({"standard":["volumes","users","private","private-var-folders"],"added":[{"hostPath":"/Users","guestPath":"/Users","writable":true},{"hostPath":"/w","guestPath":"/w","writable":false},{"hostPath":"/w","guestPath":"/w","writable":false}]})");
  ASSERT_TRUE(draft.has_value()) << draft.error().Text();
  // Naming all four volumes does not turn the draft into an All choice.
  EXPECT_FALSE(draft->Choice().Standard.All);
  const ShareEdit edit = FoldShareDraft(*draft);
  EXPECT_EQ(*edit.Standard,
            (std::vector<std::string>{"users", "volumes", "private", "private-var-folders"}));
  // Of three added folders one is left: /Users is dropped and the two equal /w entries become one.
  // The read-only detail shows that /w is the survivor.
  ASSERT_EQ(edit.Added->size(), 1u);
  EXPECT_EQ((*edit.Added)[0].Detail, "Read-only.");

  const ShareEdit empty = FoldShareDraft({});
  EXPECT_EQ(base::EncodeJSON(empty), R"({"standard":[],"added":[]})");
  // Folding an empty draft gives the same value as a fresh ShareEdit, since both lists are engaged
  // from the start and nothing is pushed.
  EXPECT_EQ(empty, ShareEdit{});
}

TEST(RuntimeSharesTest, JoinAnd) {
  using V = std::vector<std::string>;
  EXPECT_EQ(joinAnd(V{}), "");
  EXPECT_EQ(joinAnd(V{"a"}), "a");
  // With two items the loop in joinAnd runs once, so no comma appears; the third item brings the
  // first one.
  EXPECT_EQ(joinAnd(V{"a", "b"}), "a and b");
  EXPECT_EQ(joinAnd(V{"a", "b", "c"}), "a, b and c");
}

}  // namespace
}  // namespace qm
