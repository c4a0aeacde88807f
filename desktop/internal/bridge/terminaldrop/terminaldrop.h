// Files dropped or pasted onto the page, copied into a private temporary
// folder on this computer before anything else is done with them.
//
// The page sends a manifest naming every file and folder with its size, then
// each file's bytes as base64 chunks, then asks for the drop to be finished:
//
//   terminaldrop::Table table;
//   auto begun = table.Begin(admission, target, manifest);   // plans, makes the copy
//   if (!begun) show(terminaldrop::Sentence(begun.error()));
//   auto drop = table.Get(begun->id);
//   drop->Write(0, 0, base64Chunk);                           // any order
//   if (auto taken = table.Take(begun->id); taken && taken->Finish()) use(taken->Items());
//   taken->Remove();                                          // the caller's job
//
// The plan checks every limit from the manifest alone, so an oversized drop
// costs no disk space, and no path of a manifest can name a place outside
// the drop's folder. A chunk is decoded and written in place, so a drop
// holds at most one chunk in memory. What a finished drop is used for is the
// caller's business.
//
// Thread-safety: a Table and its drops may be used from any thread. The
// table's mutex guards its map and sweeping mark; each drop's mutex guards
// its files, its folder and its last chunk time. The only nesting is table
// first, then drop (in Stale).
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALDROP_TERMINALDROP_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALDROP_TERMINALDROP_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::terminaldrop {

// The decoded length of every chunk but a file's last; every offset is a
// multiple of it.
inline constexpr std::int64_t ChunkBytes = 524288;
// The most the files of one drop may total.
inline constexpr std::int64_t MaxBytes = 1073741824;
// The most one dropped top-level folder may carry, each file and nested
// folder inside it adding EntryBytes on top of its size.
inline constexpr std::int64_t FolderBytes = 67108864;
inline constexpr std::int64_t EntryBytes = 512;
// A drop without a chunk for longer than this is stale.
inline constexpr std::chrono::seconds Idle{120};

using Clock = std::function<std::chrono::system_clock::time_point()>;

// One file of a manifest: its path relative to the drop ("docs/a.txt", or a
// bare name at the top) and its length.
struct File {
  std::string Path{};
  std::int64_t Size = 0;
  static const base::FieldSet<File>& JSONFields();
};

struct Words;

// What the page says it will send.
struct Manifest {
  std::vector<File> Files{};
  // Every dropped folder and every folder inside one ("docs", "docs/img").
  std::vector<std::string> Folders{};
  // Entries the page could not read.
  std::vector<std::string> Unreadable{};
  // Images pasted from the clipboard: bare file names only.
  bool Pasted = false;

  terminaldrop::Words Words() const;
  static const base::FieldSet<Manifest>& JSONFields();
};

// The sentences a drop shows, in the column its kind takes. Failed holds
// one "%s" for the reason.
struct Words {
  std::string TooLarge{};
  std::string Copy{};
  std::string Local{};
  std::string Uploading{};
  std::string Stalled{};
  std::string Failed{};
  std::string Moved{};
  std::string NotPasted{};
};

// The words for dropped files, one pasted image, or several.
Words WordsFor(bool pasted, std::size_t files);

// A refusal is an error whose text is a whole sentence for the user
// (Why); callers show it unchanged.
struct Refusal {
  std::string Why{};
  base::Error Err() const;
};
// Recognises a refusal, wrapped or not.
inline const base::Error ErrRefusal{"refusal"};

// The refusal of a path the app will not write.
inline constexpr std::string_view PathRefusal =
    "The window sent a path the app will not write, so nothing was uploaded.";

// Chunks for a drop that was removed or finished.
inline const base::Error ErrGone{"the drop was removed or finished"};

// The pane a drop is meant for; all zero for prompt attachments.
struct Target {
  std::uint64_t Relay = 0;
  std::string Pane{};
  std::string Namespace{};
  std::string Session{};
  bool Local = false;
};

// The top-level item names of a manifest in order, or a refusal, or a plain
// error from CheckPath.
base::Expected<std::vector<std::string>> Plan(const Manifest& m);
// One relative path of a manifest: not empty, not absolute, no NUL, no
// empty, "." or ".." part.
base::Expected<> CheckPath(std::string_view rel);
// rel inside folder, or an error when it would leave the folder.
base::Expected<std::string> PathIn(std::string_view folder, std::string_view rel);
// The sentence to show for an error: a refusal's own, else PathRefusal.
std::string Sentence(const base::Error& err);

class Table;
class Drop;

// Lays out the copy of a drop (its folder, item subfolders, folders and
// empty files) and records it in d; on any failure nothing stays on disk.
base::Expected<> makeDrop(const base::Context& admission, const std::vector<std::string>& items,
                          const Manifest& m, Drop& d);

// One drop in progress. Made by Table::Begin, shared with its callers.
class Drop : public Target {
 public:
  Drop(const Drop&) = delete;
  Drop& operator=(const Drop&) = delete;

  const bool Pasted;

  // Stores one chunk (base64 text) of file index at offset, or says why not;
  // ErrGone once the drop was removed, finished or its admission ended.
  base::Expected<> Write(int index, std::int64_t offset, std::string_view chunk);
  // True once every byte of every file arrived; the drop then takes no more
  // chunks. The folder stays until Remove.
  bool Finish();
  // Deletes the temporary folder; safe to call again.
  base::Expected<> Remove();
  terminaldrop::Words Words() const;
  // The absolute paths of the top-level items inside the copy, in plan order.
  std::vector<std::string> Items() const;
  // The temporary folder, empty once removed.
  std::string Dir() const;

 private:
  friend class Table;
  friend base::Expected<> makeDrop(const base::Context&, const std::vector<std::string>&,
                                   const Manifest&, Drop&);
  struct dropFile {
    std::string path{};
    std::int64_t size = 0;
    std::unordered_set<std::int64_t> chunks{};
    std::int64_t received = 0;
  };
  Drop(Target target, bool pasted, base::Context admission, Clock now);

  const base::Context admission_;
  const Clock now_;
  mutable std::mutex mu_;
  std::string dir_;
  std::vector<std::string> items_;
  std::vector<dropFile> files_;
  bool removed_ = false;
  std::chrono::system_clock::time_point lastChunk_;
};

// The drops in progress, keyed by a random id.
class Table {
 public:
  // Zero or less means Idle.
  std::chrono::nanoseconds IdleFor{0};
  // The clock of idle times; the system clock when empty.
  Clock Now;

  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  struct Begun {
    std::string id{};
    // The caller must start a sweeper for this table, or call SweepRefused.
    bool startSweep = false;
  };
  // Plans the manifest, makes the copy and files the drop. A Local target is
  // refused at once; a drop whose admission ends meanwhile leaves nothing.
  base::Expected<Begun> Begin(const base::Context& admission, const Target& target,
                              const Manifest& m);
  std::shared_ptr<terminaldrop::Drop> Get(const std::string& id) const;
  // Takes the drop out of the table.
  std::shared_ptr<terminaldrop::Drop> Take(const std::string& id);
  // Takes the entry out only while it still names d; true when it did.
  bool Drop(const std::string& id, const std::shared_ptr<terminaldrop::Drop>& d);

  struct StaleDrops {
    std::vector<std::shared_ptr<terminaldrop::Drop>> drops;
    // The table is empty: the sweeper stops.
    bool empty = false;
  };
  // The drops idle for longer than the idle time, taken out of the table.
  StaleDrops Stale();
  // The drops whose admission context ended, taken out of the table.
  std::vector<std::shared_ptr<terminaldrop::Drop>> TakeEnded();
  // Empties the table and removes every drop's folder.
  base::Expected<> RemoveAll();
  void SweepRefused();
  // A quarter of the idle time: the sweeper's period.
  std::chrono::nanoseconds SweepEvery() const;

 private:
  std::chrono::nanoseconds idle() const;
  std::chrono::system_clock::time_point now() const;

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<terminaldrop::Drop>> drops_;
  bool sweeping_ = false;
};

}  // namespace qm::terminaldrop

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALDROP_TERMINALDROP_H_
