// Session attachments against real files: the life of one attachment through
// claims, discards and releases, the claim's refusals, the send's outcomes,
// the open panel, drops onto the composer through Handle, the stale sweep
// and shut-down. After every road the test's temporary folder must hold no
// "qm-drop-" folder, and a file the user chose must still be there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/crypto/encoding.h"
#include "desktop/internal/bridge/session_attachments_test_util.h"
#include "desktop/internal/qm/session_send.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using Peer = SessionAttachmentsTestPeer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::int64_t kMiB = 1024 * 1024;

// The value of a "true,<json>" answer; null JSON when it was a rejection.
nlohmann::json valueOf(const std::string& answer) {
  // The prefix is five characters long, so the cut at 5 leaves just the JSON. Malformed JSON gives
  // a discarded value instead of throwing, and the callers' is_array or is_object checks fail on
  // it. "true,null" also ends as null JSON, so a test that must tell an empty success from a
  // rejection has to compare the raw answer.
  if (!answer.starts_with("true,")) return nullptr;
  return nlohmann::json::parse(answer.substr(5), nullptr, false);
}

// Binary mode keeps every byte as stored, so the result can be compared with what was sent in
// chunks. A file that cannot be opened reads as an empty string, not as an error.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One step of an attachment's life.
enum class Step { kClaim, kAbort, kCommit, kKept, kRefused, kHandBack, kDiscard };

// An attachment's marks as one comparable value, with absence as a state of its own. The default,
// all false, means gone, so present must be set for anything still held. Path and size are left
// out of the comparison.
struct Marks {
  bool present = false;
  bool claimed = false;
  bool discarded = false;
  bool sent = false;
  friend bool operator==(const Marks&, const Marks&) = default;
};

// GoogleTest prints both sides of a failed comparison through this operator, so a wrong state
// reads as its marks, each 0 or 1, and not as raw bytes.
std::ostream& operator<<(std::ostream& o, const Marks& m) {
  if (!m.present) return o << "gone";
  return o << "claimed=" << m.claimed << " discarded=" << m.discarded << " sent=" << m.sent;
}

// Takes a snapshot by value through the peer, so the marks can be compared while the App goes on
// changing. An id the App no longer holds gives the default Marks, which equals kGone.
Marks marksOf(App& app, const std::string& id) {
  std::optional<sessionAttachment> a = Peer::Get(app, id);
  if (!a) return {};
  return {.present = true, .claimed = a->claimed, .discarded = a->discarded, .sent = a->sent};
}

// The states the tables below expect. Sent is added to claimed and does not replace it: a commit
// leaves the claim mark standing until the outcome arrives, so kSent and kSentDiscarded carry
// both.
constexpr Marks kGone{};
constexpr Marks kReady{.present = true};
constexpr Marks kClaimed{.present = true, .claimed = true};
constexpr Marks kClaimedDiscarded{.present = true, .claimed = true, .discarded = true};
constexpr Marks kSent{.present = true, .claimed = true, .sent = true};
constexpr Marks kSentDiscarded{.present = true, .claimed = true, .discarded = true, .sent = true};

// Runs each row's steps on a fresh attachment and compares only the final marks. A discard removes
// an unclaimed attachment at once, but only marks a claimed or sent one, whose removal then waits
// for the abort or the release.
TEST(SessionAttachmentStates, EveryWayInAndOutOfEveryState) {
  using enum Step;
  struct Row {
    const char* name;
    std::vector<Step> steps;
    Marks want;
  };
  // The rows with two releases show that the second is ignored: refused then kept ends ready,
  // where a second effect would have deleted the attachment. The last row shows that an attachment
  // handed back carries no leftover mark that would stop a new claim.
  const Row rows[] = {
      {"ready, discarded: gone", {kDiscard}, kGone},
      {"claimed", {kClaim}, kClaimed},
      {"claimed, aborted: ready", {kClaim, kAbort}, kReady},
      {"claimed, committed: sent", {kClaim, kCommit}, kSent},
      {"claimed, discarded: only marked", {kClaim, kDiscard}, kClaimedDiscarded},
      {"claimed and discarded, aborted: gone", {kClaim, kDiscard, kAbort}, kGone},
      {"claimed and discarded, committed", {kClaim, kDiscard, kCommit}, kSentDiscarded},
      {"sent, discarded: waits for the outcome", {kClaim, kCommit, kDiscard}, kSentDiscarded},
      {"sent, kept: gone", {kClaim, kCommit, kKept}, kGone},
      {"sent, refused: ready", {kClaim, kCommit, kRefused}, kReady},
      {"sent, handed back: ready", {kClaim, kCommit, kHandBack}, kReady},
      {"sent and discarded, refused: gone", {kClaim, kDiscard, kCommit, kRefused}, kGone},
      {"sent and discarded, kept: gone", {kClaim, kCommit, kDiscard, kKept}, kGone},
      {"a release acts once: refused first", {kClaim, kCommit, kRefused, kKept}, kReady},
      {"a release acts once: kept first", {kClaim, kCommit, kKept, kRefused}, kGone},
      {"handed back, claimed again", {kClaim, kCommit, kRefused, kClaim}, kClaimed},
  };
  AttachmentsApp t;
  const std::string path = t.File("notes.txt", 12);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    base::Expected<sessionAttachmentReply> added = Peer::Store(*t.app, path);
    ASSERT_TRUE(added.has_value());
    const std::string id = added->ID;
    // Both outlive the step loop because later steps use what earlier ones produced. A row must
    // therefore have kClaim before kAbort, kCommit or kHandBack, and kCommit before kKept or
    // kRefused.
    sessionAttachmentClaim claim;
    qm::SessionRelease release;
    for (Step s : row.steps) {
      switch (s) {
        case kClaim: {
          base::Expected<sessionAttachmentClaim> c = Peer::Claim(*t.app, {id});
          ASSERT_TRUE(c.has_value()) << c.error().Text();
          // The claim must name the user's own path, since a chosen file is never copied.
          EXPECT_EQ(c->paths, std::vector<std::string>{path});
          claim = *c;
          break;
        }
        case kAbort: claim.abort(); break;
        case kCommit: release = claim.commit(); break;
        case kKept: release(false); break;
        case kRefused: release(true); break;
        // Unlike kRefused this goes through the claim and not through the release, yet it must end
        // in the same ready state.
        case kHandBack: claim.handBack(); break;
        case kDiscard: Peer::Discard(*t.app, id); break;
      }
    }
    EXPECT_EQ(marksOf(*t.app, id), row.want);
    // Whatever became of the attachment, the user's own file stays.
    EXPECT_TRUE(std::filesystem::exists(path));
    // Leave nothing claimed for the next row.
    Peer::Discard(*t.app, id);
    // For a row that ends claimed, the discard above only sets a mark, and it is this abort that
    // then drops the attachment. A row that already ended gone has nothing to abort.
    if (marksOf(*t.app, id).present) claim.abort();
  }
}

TEST(SessionAttachmentClaims, RefusalsChangeNoAttachment) {
  AttachmentsApp t;
  // The lambda returns a value, so it can only use EXPECT: an ASSERT returns without one and would
  // not compile here. If the store fails, the empty id lets the test run on and report further
  // down.
  auto add = [&](const std::string& name, std::int64_t size) {
    base::Expected<sessionAttachmentReply> r = Peer::Store(*t.app, t.File(name, size));
    EXPECT_TRUE(r.has_value());
    return r ? r->ID : std::string();
  };
  const std::string a = add("a", 1);
  const std::string busy = add("busy", 1);
  const std::string sent = add("sent", 1);
  const std::string discarded = add("discarded", 1);
  const std::string grows = add("grows", 1);
  const std::string vanishes = add("vanishes", 1);
  // The returned claim is thrown away without an abort or a commit. sessionAttachmentClaim has no
  // destructor that gives anything back, so "busy" stays claimed for the whole test, as the row
  // that expects "already being sent" needs.
  ASSERT_TRUE(Peer::Claim(*t.app, {busy}).has_value());
  base::Expected<sessionAttachmentClaim> sentClaim = Peer::Claim(*t.app, {sent});
  ASSERT_TRUE(sentClaim.has_value());
  // The release is dropped uncalled, so the outcome never arrives and the attachment stays sent.
  sentClaim->commit();
  ASSERT_TRUE(Peer::Claim(*t.app, {discarded}).has_value());
  // Discarding a claimed attachment only marks it, so the App still holds an entry for this id.
  // The claim below must nevertheless refuse it with the same sentence as an id it never gave out.
  Peer::Discard(*t.app, discarded);
  // After they were added: one file grows past the limit, one goes away.
  t.File("grows", sessionAttachmentMaxBytes + 1);
  // The entry in the App is untouched by this and stays ready. Only the claim's own look at the
  // disk can notice that the file is gone.
  std::filesystem::remove(t.files.Join("vanishes"));

  struct Row {
    std::vector<std::string> ids;
    std::string want;
  };
  // Eleven copies of one id get the file-count sentence and not the duplicate one, so the count is
  // checked first. Most mixed rows put the good id first, so a claim that marked attachments while
  // still checking would leave that one marked. The "grows" row fails although the file had 1 byte
  // when stored, so the limit goes by the size at claim time: 1 + 33554433 bytes.
  const Row rows[] = {
      {{a, a}, "an attachment was selected twice"},
      {{""}, "an attachment was selected twice"},
      {{"0123456789abcdef0123456789abcdef"}, "an attachment is no longer available"},
      {{a, sent}, "an attachment is no longer available"},
      {{discarded}, "an attachment is no longer available"},
      {{a, busy}, "these files are already being sent"},
      {std::vector<std::string>(11, a), "a prompt or turn may carry at most 10 files"},
      {{a, grows}, "the attached files together are larger than 32 MiB"},
      {{a, vanishes}, "stat " + t.files.Join("vanishes")},
  };
  for (const Row& row : rows) {
    base::Expected<sessionAttachmentClaim> c = Peer::Claim(*t.app, row.ids);
    ASSERT_FALSE(c.has_value()) << row.want;
    EXPECT_THAT(c.error().Text(), HasSubstr(row.want));
    // A claim takes all of its attachments or none. These three must be ready after every row,
    // both because the refusal may not mark them and because the later rows reuse them.
    EXPECT_EQ(marksOf(*t.app, a), kReady) << row.want;
    EXPECT_EQ(marksOf(*t.app, grows), kReady) << row.want;
    EXPECT_EQ(marksOf(*t.app, vanishes), kReady) << row.want;
  }
  // No id: no claim, nothing to release.
  base::Expected<sessionAttachmentClaim> none = Peer::Claim(*t.app, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // The empty claim must still answer a callable release, since this line calls the result without
  // testing it first.
  none->commit()(false);
  none->abort();
  EXPECT_EQ(marksOf(*t.app, a), kReady);
}

TEST(SessionAttachmentClaims, HeldIdsCountOnceAndOnlyWhileAvailable) {
  AttachmentsApp t;
  std::vector<std::string> ids;
  // Each size is double the one before, so every subset has a different sum and the total checked
  // below tells exactly which attachments were counted.
  for (std::int64_t size : {10, 20, 40, 80}) {
    base::Expected<sessionAttachmentReply> r =
        Peer::Store(*t.app, t.File("f" + std::to_string(size), size));
    ASSERT_TRUE(r.has_value());
    ids.push_back(r->ID);
  }
  ASSERT_TRUE(Peer::Claim(*t.app, {ids[1]}).has_value());  // claimed: counts
  base::Expected<sessionAttachmentClaim> s = Peer::Claim(*t.app, {ids[2]});
  ASSERT_TRUE(s.has_value());
  s->commit();  // sent: does not count
  Peer::Discard(*t.app, ids[1]);  // claimed and discarded: does not count
  // ids[0] is named twice but adds 10 once, ids[3] adds 80, and the discarded, the sent and the
  // unknown id add nothing: count 2, bytes 90. An unknown id is skipped here, whereas a claim
  // fails on it.
  const sessionAttachmentsHeld held =
      Peer::Held(*t.app, {ids[0], ids[0], ids[1], ids[2], ids[3], "unknown"});
  EXPECT_EQ(held.count, 2u);
  EXPECT_EQ(held.bytes, 90);
}

TEST(SessionAttachmentClaims, SendCommitsOrAbortsByTheWritesOutcome) {
  // Any error other than the unknown-send one tells send that the write did not go out, so this
  // one leads to an abort.
  const base::Error plain{"the session refused the write"};
  struct Row {
    const char* name;
    // The write's outcome, and a release it calls before answering.
    std::optional<base::Error> err;
    // Presence says whether a release is called during the write, and the value is its refused
    // argument: false means kept, true means refused.
    std::optional<bool> releaseDuring;
    Marks afterSend;
    // A release after the send, when the write left one.
    std::optional<bool> releaseAfter;
    Marks afterRelease;
  };
  // In "refused before the commit", release(true) arrives while the attachment is only claimed.
  // Send commits first and then applies it, which ends in ready. In "a failed write ignores its
  // release", release(false) would have deleted the attachment, but the error aborts the claim and
  // the early release has no effect.
  const Row rows[] = {
      {"sent, then kept", {}, {}, kSent, false, kGone},
      {"sent, then refused", {}, {}, kSent, true, kReady},
      {"kept before the commit", {}, false, kGone, {}, kGone},
      {"refused before the commit", {}, true, kReady, {}, kReady},
      {"a failed write gives the files back", plain, {}, kReady, {}, kReady},
      {"a failed write ignores its release", plain, false, kReady, {}, kReady},
      {"an unknown outcome counts as sent", qm::sendUnknownError(), {}, kSent, false, kGone},
      {"an unknown outcome, then refused", qm::sendUnknownError(), true, kReady, {}, kReady},
  };
  AttachmentsApp t;
  const std::string path = t.File("draft.md", 5);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    base::Expected<sessionAttachmentReply> added = Peer::Store(*t.app, path);
    ASSERT_TRUE(added.has_value());
    base::Expected<sessionAttachmentClaim> claim = Peer::Claim(*t.app, {added->ID});
    ASSERT_TRUE(claim.has_value());
    // Holds the release beyond the end of the write, as a session's reader would, so that the
    // outcome can be given after send has returned.
    qm::SessionRelease kept;
    base::Expected<> sent = claim->send([&](qm::SessionRelease release) -> base::Expected<> {
      EXPECT_TRUE(static_cast<bool>(release));
      // While the write runs the attachment is still only claimed.
      EXPECT_EQ(marksOf(*t.app, added->ID), kClaimed);
      // The condition tests whether the row has a release, not its value. A row holding false does
      // call the release, with refused false.
      if (row.releaseDuring) release(*row.releaseDuring);
      kept = release;
      if (row.err) return base::Fail(*row.err);
      return {};
    });
    // Send hands the write's own outcome on to its caller. With the unknown-send error the caller
    // therefore sees a failure although the attachment is marked sent.
    EXPECT_EQ(sent.has_value(), !row.err.has_value());
    EXPECT_EQ(marksOf(*t.app, added->ID), row.afterSend);
    if (row.releaseAfter) kept(*row.releaseAfter);
    EXPECT_EQ(marksOf(*t.app, added->ID), row.afterRelease);
    Peer::Discard(*t.app, added->ID);
  }
  // A claim of no id runs the write with no release.
  sessionAttachmentClaim none;
  // The expectations inside the write would pass unnoticed if send never ran it, so this flag
  // proves that it did.
  bool ran = false;
  EXPECT_TRUE(none.send([&](qm::SessionRelease release) -> base::Expected<> {
                    ran = true;
                    EXPECT_FALSE(static_cast<bool>(release));
                    return {};
                  })
                  .has_value());
  EXPECT_TRUE(ran);
}

TEST(SessionAttachmentChooser, AddsRegularFilesWithinTheLimits) {
  AttachmentsApp t;
  const std::string a = t.File("a.txt", 3);
  const std::string b = t.File("b.png", 4);
  {
    // The panel's next answer is set under the fixture's mutex, and the inner braces let the lock
    // go before the call below is made.
    std::lock_guard lock(t.mu);
    t.choose = std::vector<std::string>{a, b};
  }
  // The outer brackets are the argument list. The inner empty list is its one argument, the ids
  // the composer already holds, which count against the limits.
  nlohmann::json added = valueOf(t.Call("chooseSessionAttachments", "[[]]"));
  ASSERT_TRUE(added.is_array()) << added;
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["name"], "a.txt");
  EXPECT_EQ(added[0]["size"], 3);
  EXPECT_EQ(added[0]["status"], "Ready");
  EXPECT_EQ(added[1]["name"], "b.png");
  EXPECT_EQ(added[0]["id"].get<std::string>().size(), 32u);
  EXPECT_NE(added[0]["id"], added[1]["id"]);
  // One entry per opening of the panel: it was opened once, and without asking for folders.
  EXPECT_EQ(t.chooserFolders, std::vector<bool>{false});

  {
    std::lock_guard lock(t.mu);
    t.choose = std::vector<std::string>{};
  }
  // Choosing nothing is a success with a null value, not a rejection. The raw text is compared
  // because valueOf gives null JSON for both.
  EXPECT_EQ(t.Call("chooseSessionAttachments", "[[]]"), "true,null");
  EXPECT_EQ(Peer::Count(*t.app), 2u);
}

TEST(SessionAttachmentChooser, RefusalsAddNothing) {
  AttachmentsApp t;
  std::vector<std::string> five;
  for (int i = 0; i < 5; ++i) {
    base::Expected<sessionAttachmentReply> r =
        Peer::Store(*t.app, t.File("held" + std::to_string(i), 1));
    ASSERT_TRUE(r.has_value());
    five.push_back(r->ID);
  }
  const std::string heldFive = nlohmann::json(five).dump();
  std::vector<std::string> six;
  for (int i = 0; i < 6; ++i) six.push_back(t.File("new" + std::to_string(i), 1));
  const std::string big = t.File("big", sessionAttachmentMaxBytes - 5);  // with 5 held bytes: exactly 32 MiB
  // One byte over: the 5 held bytes plus 33554428 make 33554433.
  const std::string bigger = t.File("bigger", sessionAttachmentMaxBytes - 4);
  std::filesystem::create_directory(t.files.Join("folder"));
  struct Row {
    base::Expected<std::vector<std::string>> chosen;
    std::string held;
    std::string want;
  };
  // The first row fails on 5 held and 6 new files, 11 in all, though neither group alone is over
  // the limit. The folder row puts a good file first, so adding files one by one while checking
  // would leave that file behind.
  const Row rows[] = {
      {six, heldFive, "a prompt or turn may carry at most 10 files"},
      {std::vector<std::string>{bigger}, heldFive, "the attached files together are larger than 32 MiB"},
      {std::vector<std::string>{six[0], t.files.Join("folder")}, "[]", "choose files, not folders"},
      {std::vector<std::string>{t.files.Join("missing")}, "[]", "stat " + t.files.Join("missing")},
      {base::Fail(base::Error("the panel failed")), "[]", "the panel failed"},
  };
  for (const Row& row : rows) {
    {
      std::lock_guard lock(t.mu);
      t.choose = row.chosen;
    }
    const std::string answer = t.Call("chooseSessionAttachments", "[" + row.held + "]");
    EXPECT_THAT(answer, StartsWith("false,")) << row.want;
    EXPECT_THAT(answer, HasSubstr(row.want));
    // Only the five attachments stored at the start remain, so a refused choice adds none of its
    // files, not even the valid ones.
    EXPECT_EQ(Peer::Count(*t.app), 5u) << row.want;
  }
  // Exactly at the limit passes.
  {
    std::lock_guard lock(t.mu);
    t.choose = std::vector<std::string>{big};
  }
  // 5 held bytes plus 33554427 make exactly 33554432, so the limit itself is still allowed.
  EXPECT_THAT(t.Call("chooseSessionAttachments", "[" + heldFive + "]"), StartsWith("true,[{"));
}

TEST(SessionAttachmentChooser, NoPanelNoPicker) {
  HostRecorder rec;
  Host h = rec.MakeHost();
  h.SessionsEnabled = true;
  std::unique_ptr<App> app = New(std::move(h));
  EXPECT_THAT(SendCall(*app, rec, "chooseSessionAttachments", "[[]]"),
              HasSubstr("this app cannot open a file picker"));
  app->Close();
}

// Sends a whole file of bytes in 512 KiB chunks; the answers of the chunks.
std::vector<std::string> sendChunks(AttachmentsApp& t, const std::string& drop, int index,
                                    const std::string& bytes) {
  std::vector<std::string> answers;
  // The offset counts bytes of the file, not of its base64 text, and substr shortens the last
  // piece to what is left. A file of ChunkBytes + 5 bytes goes out at offset 0 in full and at
  // offset ChunkBytes with 5 bytes. An empty file sends no chunk and gives no answers.
  for (std::size_t off = 0; off < bytes.size(); off += terminaldrop::ChunkBytes) {
    const std::string part = bytes.substr(off, terminaldrop::ChunkBytes);
    answers.push_back(t.Call("sessionAttachmentDropChunk",
                             nlohmann::json::array({drop, index, off, base::Base64Encode(part)}).dump()));
  }
  return answers;
}

// The order of the list matters: a chunk names its file by the position in this list. Sizes are
// written just as given, negative or huge, so the tests can announce sizes no real file has.
std::string manifestOf(std::vector<std::pair<std::string, std::int64_t>> files) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, size] : files) list.push_back({{"path", name}, {"size", size}});
  return nlohmann::json{{"files", list}}.dump();
}

TEST(SessionAttachmentDrops, TwoFilesShareOneCopyUntilTheLastIsDiscarded) {
  AttachmentsApp t;
  const std::string small = "abc";
  // Five bytes more than one chunk, so the copy is only right if the second chunk is written
  // behind the first.
  const std::string large(terminaldrop::ChunkBytes + 5, 'x');
  nlohmann::json begun = valueOf(t.Call(
      "sessionAttachmentDropBegin",
      "[" + manifestOf({{"a.txt", 3}, {"b.bin", static_cast<std::int64_t>(large.size())}}) + ",[]]"));
  ASSERT_TRUE(begun.is_object()) << begun;
  EXPECT_EQ(begun["status"], "Uploading…");
  const std::string drop = begun["id"];
  for (const std::string& a : sendChunks(t, drop, 0, small)) EXPECT_EQ(a, "true,true");
  for (const std::string& a : sendChunks(t, drop, 1, large)) EXPECT_EQ(a, "true,true");
  nlohmann::json added = valueOf(t.Call("sessionAttachmentDropEnd", "[\"" + drop + "\"]"));
  ASSERT_TRUE(added.is_array()) << added;
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["name"], "a.txt");
  EXPECT_EQ(added[1]["name"], "b.bin");
  EXPECT_EQ(added[1]["size"], static_cast<std::int64_t>(large.size()));
  ASSERT_EQ(t.DropFolders().size(), 1u);
  const std::string first = added[0]["id"];
  const std::string second = added[1]["id"];
  // Comparing the contents as well as the names shows that each chunk index reached the file
  // listed at that position.
  EXPECT_EQ(readAll(Peer::Get(*t.app, first)->path), small);
  EXPECT_EQ(readAll(Peer::Get(*t.app, second)->path), large);

  // The end took the drop: a late chunk finds none.
  EXPECT_THAT(t.Call("sessionAttachmentDropChunk",
                     nlohmann::json::array({drop, 0, 0, base::Base64Encode("abc")}).dump()),
              HasSubstr("no such attachment drop"));
  EXPECT_EQ(t.Call("discardSessionAttachment", "[\"" + first + "\"]"), "true,true");
  // Both attachments share one Drop, so the folder must outlive the first discard. Deleting it
  // here would take away the file the second attachment still names.
  EXPECT_EQ(t.DropFolders().size(), 1u);
  EXPECT_EQ(t.Call("discardSessionAttachment", "[\"" + second + "\"]"), "true,true");
  EXPECT_TRUE(t.DropFolders().empty());
  // Discarding an id that is already gone succeeds, so the page may repeat a discard without
  // handling an error.
  EXPECT_EQ(t.Call("discardSessionAttachment", "[\"" + second + "\"]"), "true,true");
}

TEST(SessionAttachmentDrops, BeginRefusesFoldersAndOverLimitsBeforeAnyCopy) {
  AttachmentsApp t;
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) {
    base::Expected<sessionAttachmentReply> r =
        Peer::Store(*t.app, t.File("held" + std::to_string(i), 1));
    ASSERT_TRUE(r.has_value());
    ten.push_back(r->ID);
  }
  std::vector<std::pair<std::string, std::int64_t>> eleven;
  for (int i = 0; i < 11; ++i) eleven.emplace_back("f" + std::to_string(i), 1);
  const std::string one = manifestOf({{"a", 1}});
  struct Row {
    std::string args;
    std::string want;
  };
  // The folder and limit sentences come from checks made before a drop is prepared. The last three
  // rows pass those checks, even the size of -1, and carry the "prepare the attached files" prefix
  // because preparing the drop is what refuses them. The ten held ids plus one new file show that
  // held attachments count here too.
  const Row rows[] = {
      {R"([{"files":[{"path":"a","size":1}],"folders":["docs"]},[]])", "choose files, not folders"},
      {R"([{"files":[{"path":"a","size":1}],"unreadable":["b"]},[]])", "choose files, not folders"},
      {R"([{"files":[{"path":"docs/a","size":1}]},[]])", "choose files, not folders"},
      {R"([{"files":[{"path":"","size":1}]},[]])", "choose files, not folders"},
      {"[" + manifestOf(eleven) + ",[]]", "a prompt or turn may carry at most 10 files"},
      {"[" + one + "," + nlohmann::json(ten).dump() + "]",
       "a prompt or turn may carry at most 10 files"},
      {"[" + manifestOf({{"a", sessionAttachmentMaxBytes + 1}}) + ",[]]",
       "the attached files together are larger than 32 MiB"},
      {"[" + manifestOf({{"a", 1}, {"b", sessionAttachmentMaxBytes}}) + ",[]]",
       "the attached files together are larger than 32 MiB"},
      // Sizes that would wrap around when summed still count as too large.
      {"[" + manifestOf({{"a", INT64_MAX}, {"b", INT64_MAX}}) + ",[]]",
       "the attached files together are larger than 32 MiB"},
      {"[" + manifestOf({{"a", -1}}) + ",[]]", "prepare the attached files: "},
      {"[" + manifestOf({{"..", 1}}) + ",[]]", "prepare the attached files: a path with a . or .. part"},
      {"[" + manifestOf({{"a", 1}, {"a", 1}}) + ",[]]", "prepare the attached files: Two dropped items"},
  };
  for (const Row& row : rows) {
    const std::string answer = t.Call("sessionAttachmentDropBegin", row.args);
    EXPECT_THAT(answer, StartsWith("false,")) << row.args;
    EXPECT_THAT(answer, HasSubstr(row.want)) << row.args;
  }
  EXPECT_TRUE(t.DropFolders().empty());
  // Ten files of exactly 32 MiB in all pass.
  std::vector<std::pair<std::string, std::int64_t>> tenFiles;
  for (int i = 0; i < 10; ++i) tenFiles.emplace_back("f" + std::to_string(i), sessionAttachmentMaxBytes / 10);
  // 33554432 / 10 is 3355443 with 2 left over, so the last file gets 3355445 bytes and the sum is
  // exactly the limit, with the file count at its limit as well.
  tenFiles.back().second += sessionAttachmentMaxBytes % 10;
  EXPECT_THAT(t.Call("sessionAttachmentDropBegin", "[" + manifestOf(tenFiles) + ",[]]"),
              StartsWith("true,{"));
}

TEST(SessionAttachmentDrops, AFailedChunkOrAShortDropLeavesNoCopy) {
  AttachmentsApp t;
  auto begin = [&] {
    nlohmann::json begun =
        valueOf(t.Call("sessionAttachmentDropBegin", "[" + manifestOf({{"a", 4}}) + ",[]]"));
    EXPECT_TRUE(begun.is_object());
    // Exactly one folder shows that begin itself makes the copy's folder, and that the row before
    // left none behind.
    EXPECT_EQ(t.DropFolders().size(), 1u);
    return begun.is_object() ? begun["id"].get<std::string>() : std::string();
  };
  struct Row {
    const char* name;
    // The chunk sent (none: straight to the end).
    std::optional<nlohmann::json> chunk;
    std::string chunkWant;
  };
  // 4294967296 is 2 to the 32nd and would become 0 if cut down to a 32-bit int. Index 0 is a valid
  // file and "abcd" is just its 4 bytes, so without a range check that chunk would be accepted.
  // "past the end" sends 5 bytes for a file announced with 4.
  const Row rows[] = {
      {"not base64", nlohmann::json::array({0, 0, "***"}),
       "the app could not keep a copy of the attached files"},
      {"no such file", nlohmann::json::array({1, 0, base::Base64Encode("abcd")}),
       "the app could not keep a copy of the attached files"},
      {"past the end", nlohmann::json::array({0, 0, base::Base64Encode("abcde")}),
       "the app could not keep a copy of the attached files"},
      {"an index no int holds", nlohmann::json::array({4294967296, 0, base::Base64Encode("abcd")}),
       "the app could not keep a copy of the attached files"},
      {"short", nlohmann::json::array({0, 0, ""}),
       "the app could not keep a copy of the attached files"},
      {"no chunk at all", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string drop = begin();
    if (row.chunk) {
      nlohmann::json args = *row.chunk;
      // The drop's id is known only once begin has run, so the rows hold the other arguments and
      // the id is put in front here.
      args.insert(args.begin(), drop);
      EXPECT_THAT(t.Call("sessionAttachmentDropChunk", args.dump()), HasSubstr(row.chunkWant));
    }
    // The end is called even after a refused chunk and must fail as well, so a page that overlooks
    // the chunk's error cannot get an attachment with missing content.
    EXPECT_THAT(t.Call("sessionAttachmentDropEnd", "[\"" + drop + "\"]"),
                HasSubstr("the app did not receive every attached file"));
    EXPECT_TRUE(t.DropFolders().empty());
  }
  EXPECT_EQ(Peer::Count(*t.app), 0u);
  EXPECT_THAT(t.Call("sessionAttachmentDropEnd", R"(["unknown"])"),
              HasSubstr("the app did not receive every attached file"));
  EXPECT_THAT(t.Call("sessionAttachmentDropChunk", R"(["unknown",0,0,"YQ=="])"),
              HasSubstr("no such attachment drop"));
}

TEST(SessionAttachmentDrops, AnIdleDropIsSweptAfterTwoMinutes) {
  AttachmentsApp t;
  nlohmann::json begun =
      valueOf(t.Call("sessionAttachmentDropBegin", "[" + manifestOf({{"a", 8}}) + ",[]]"));
  ASSERT_TRUE(begun.is_object());
  const std::string drop = begun["id"];
  t.clock.Advance(60s);
  // Only 4 of the 8 announced bytes arrive, so the drop is still unfinished when the sweep looks
  // at it.
  EXPECT_EQ(t.Call("sessionAttachmentDropChunk",
                   nlohmann::json::array({drop, 0, 0, base::Base64Encode("abcd")}).dump()),
            "true,true");
  // Idle is counted from the last chunk, and only past 120 s.
  t.clock.Advance(120s);
  // The drop began 180 s ago but its last chunk came exactly 120 s ago, so it must stay. Counting
  // from the begin, or treating 120 s itself as too old, would remove it here. One more
  // millisecond is enough.
  EXPECT_FALSE(Peer::SweepOnce(*t.app));
  EXPECT_EQ(t.DropFolders().size(), 1u);
  t.clock.Advance(1ms);
  EXPECT_TRUE(Peer::SweepOnce(*t.app));
  EXPECT_TRUE(t.DropFolders().empty());
  EXPECT_THAT(t.Call("sessionAttachmentDropChunk",
                     nlohmann::json::array({drop, 0, 0, base::Base64Encode("abcd")}).dump()),
              HasSubstr("no such attachment drop"));
}

TEST(SessionAttachmentDrops, CloseRemovesEveryCopyWhateverItsState) {
  AttachmentsApp t;
  auto dropFiles = [&](std::vector<std::string> names, bool finish) {
    std::vector<std::pair<std::string, std::int64_t>> files;
    for (const std::string& n : names) files.emplace_back(n, 2);
    nlohmann::json begun =
        valueOf(t.Call("sessionAttachmentDropBegin", "[" + manifestOf(files) + ",[]]"));
    EXPECT_TRUE(begun.is_object());
    const std::string drop = begun.value("id", "");
    for (std::size_t i = 0; i < names.size(); ++i) {
      // An unfinished drop gets its first file in full and nothing of the others, and its end is
      // never called, so it stays in the arriving state.
      if (!finish && i > 0) break;
      sendChunks(t, drop, static_cast<int>(i), "ab");
    }
    std::vector<std::string> ids;
    if (!finish) return ids;
    nlohmann::json added = valueOf(t.Call("sessionAttachmentDropEnd", "[\"" + drop + "\"]"));
    for (const nlohmann::json& a : added) ids.push_back(a["id"]);
    return ids;
  };
  dropFiles({"half", "missing"}, false);  // still arriving
  const std::vector<std::string> ready = dropFiles({"ready"}, true);
  const std::vector<std::string> claimed = dropFiles({"claimed"}, true);
  const std::vector<std::string> sent = dropFiles({"sent", "sent-discarded"}, true);
  ASSERT_EQ(sent.size(), 2u);
  base::Expected<sessionAttachmentClaim> c = Peer::Claim(*t.app, claimed);
  ASSERT_TRUE(c.has_value());
  base::Expected<sessionAttachmentClaim> s = Peer::Claim(*t.app, sent);
  ASSERT_TRUE(s.has_value());
  qm::SessionRelease release = s->commit();
  // This attachment is sent, so the discard only marks it and its folder stays. It also shares
  // that folder with the other sent file.
  Peer::Discard(*t.app, sent[1]);
  const std::string chosen = t.File("mine.txt", 3);
  ASSERT_TRUE(Peer::Store(*t.app, chosen).has_value());
  // One folder each for the unfinished, the ready and the claimed drop, and one for the two sent
  // files together. The chosen file adds none, because it is not copied.
  ASSERT_EQ(t.DropFolders().size(), 4u);

  // Closing does not wait for claims or outcomes that would otherwise hold a deletion back: all
  // four folders must go although one claim is open and one release is still uncalled.
  t.app->Close();
  EXPECT_TRUE(t.DropFolders().empty());
  EXPECT_TRUE(std::filesystem::exists(chosen));
  EXPECT_EQ(Peer::Count(*t.app), 0u);
  // A release that comes after shut-down finds nothing left to do.
  release(false);
  // The claim holds a plain pointer to the App, so this works only because the closed App object
  // still exists. Its attachment is gone by now, and abort must accept an id it no longer finds.
  c->abort();
}

}  // namespace
}  // namespace qm::bridge
