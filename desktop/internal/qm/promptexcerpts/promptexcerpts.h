// The prompt excerpts of the session list: per session uid, what is known
// of the head of that session's prompt, filled in batches through a
// Reader and answered as at most Chars characters per row.
//
//   auto set = std::make_shared<promptexcerpts::Set>(reader);
//   set->Fill(ctx, objects);                    // reads the heads it lacks
//   std::string head = promptexcerpts::ExcerptOf(set.get(), objects[0]);
//   set->Reset();                               // the signed-in subjects changed
//
// A set first meets a session with no excerpt; a fill answers it. A reader
// that says the daemon has no prompt-head read makes the set take the
// object's inline prompt instead. Without a set (a null pointer) the inline
// prompt is used at once.
//
// Thread-safety: every method may be called from any thread at any time.
// The set's mutex is never held while the reader runs; Reset wins over
// reads already under way.
#ifndef DESKTOP_INTERNAL_QM_PROMPTEXCERPTS_PROMPTEXCERPTS_H_
#define DESKTOP_INTERNAL_QM_PROMPTEXCERPTS_PROMPTEXCERPTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"
#include "pkg/api/agent_session.h"
#include "pkg/api/object.h"

namespace qm::promptexcerpts {

// The longest excerpt, in characters.
inline constexpr std::size_t Chars = 100;
// The most entries a set keeps; above it the set starts afresh.
inline constexpr std::size_t maxEntries = 20000;
// Names per reader call.
inline constexpr std::size_t batchSize = 100;

// The answer to one batch of names.
struct Heads {
  // The daemon has no prompt-head read.
  bool Missing = false;
  // The read failed as a whole.
  bool Failed = false;
  // Names the read did not reach.
  std::set<std::string> Unread{};
  std::map<std::string, api::AgentSessionPromptExcerpt> ByName{};

  bool operator==(const Heads&) const = default;
};

// Fetches the prompt heads of names (at most batchSize) in namespace ns.
using Reader = std::function<Heads(const base::Context& ctx, const std::string& ns,
                                   const std::vector<std::string>& names)>;

// One session's inputs as the companion tool prints them.
struct Answer {
  std::string Namespace{};
  std::string Name{};
  std::string UID{};
  std::vector<api::AgentSessionText> Texts{};
  std::optional<api::AgentSessionTextRecord> AutoResume{};

  bool operator==(const Answer&) const = default;
  static const base::FieldSet<Answer>& JSONFields();
};

enum class entryKind : std::uint8_t {
  // The daemon offers no prompt-head read: the object's inline prompt.
  fromObject = 0,
  // excerpt holds the head, already cut.
  answered = 1,
  // The session has no prompt head.
  absent = 2,
};

struct entry {
  entryKind kind = entryKind::fromObject;
  std::string excerpt{};
};

// One session whose head is wanted.
struct ask {
  std::string name{};
  std::string uid{};
};

class Set {
 public:
  explicit Set(Reader read);
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  // The excerpt of o: empty until a fill answered for its uid.
  std::string Excerpt(const api::Object& o) const;
  // Reads the heads of objects the set neither holds nor is reading, one
  // batch after another in the calling task; returns when all are answered.
  void Fill(const base::Context& ctx, std::span<const api::Object> objects);
  // Forgets every entry and in-flight mark; answers of reads begun earlier
  // are dropped.
  void Reset();

  // How many entries the set holds.
  std::size_t size() const;

 private:
  const Reader read_;
  mutable std::mutex mu_;
  std::map<std::string, entry> byUID_;
  std::set<std::string> inflight_;
  std::uint64_t gen_ = 0;
};

// set's Excerpt of o, or the object's inline prompt cut when set is null.
std::string ExcerptOf(const Set* set, const api::Object& o);

// Stores h, the answer for batch, into byUID.
void keep(const Heads& h, std::span<const ask> batch, std::map<std::string, entry>& byUID);

// The answers in the tool's output: a JSON list, one object, or nothing.
base::Expected<std::vector<Answer>> ParseAnswers(std::string_view output);

// What the answers say of names in ns; runSucceeded: the tool ended well,
// so a name no answer names has no head.
Heads HeadsFromAnswers(std::string_view ns, std::span<const std::string> names,
                       std::span<const Answer> answers, bool runSucceeded);

// The first Chars characters of text (a byte that is not UTF-8 counts as
// one).
std::string Cut(std::string_view text);

// The text of the first entry at "spec.prompt.inline" of kind "prompt".
std::optional<std::string> PromptText(std::span<const api::AgentSessionText> texts);

}  // namespace qm::promptexcerpts

#endif  // DESKTOP_INTERNAL_QM_PROMPTEXCERPTS_PROMPTEXCERPTS_H_
