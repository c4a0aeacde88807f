// The file transfer engine: uploads of local files to a workstation over
// resumable uploads, saves of a workstation's file (or a folder as an
// archive) into a local file through a staging file, and the choices that
// settle an upload whose destination already exists. Every transfer is one
// record of the page's transfer list; at most four run at once, and an
// interrupted one is tried again on a fixed schedule until it finishes,
// fails for good or is stopped.
//
//   files::Engine engine(files::Config{.Socket = sock, .Spawn = spawn, .Publish = show});
//   engine.Upload({"ns1", "w1"}, "/home/u", {"/tmp/a.txt"});
//   engine.Act("pause", "host-1");
//   engine.Close();   // stops everything, waits, removes staging files
//
// Lock order: the engine lock is taken before whatever StartTransfer and
// StartAdmittedTransfer take (the App lock), never while Publish runs.
//
// Thread-safety: every method may be called from any thread.
#ifndef DESKTOP_INTERNAL_FILES_ENGINE_H_
#define DESKTOP_INTERNAL_FILES_ENGINE_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/files/client.h"

namespace qm::files {

// Why an upload waits for a choice.
struct Conflict {
  std::string destination;
  bool folder = false;
};

// One row of the page's transfer list.
struct Record {
  Target target{};
  std::string id{};
  std::string name{};
  std::string relativePath{};
  std::string direction{};
  std::int64_t bytesDone = 0;
  std::int64_t total = 0;
  std::string state{};
  std::string message{};
  std::string group{};
  std::string batch{};
  std::optional<Conflict> conflict{};
  std::vector<std::string> actions{};
};

// The row as the page reads it: keys in a fixed order, empty ones left out.
std::string RecordJSON(const Record& r);

using TaskFunc = std::function<void()>;

struct Config {
  // The file-operations socket, asked afresh for every request.
  std::function<std::string()> Socket;
  relaywire::SpawnFunc Spawn;
  std::function<void()> OnChange{};
  std::function<void(std::vector<Record>, std::int64_t more)> Publish{};
  relaywire::SpawnFunc StartTransfer{};
  std::function<bool(const base::Context& admission, TaskFunc)> StartAdmittedTransfer{};
  std::function<base::Expected<std::vector<std::string>>(bool folders)> ChooseOpen{};
  std::function<base::Expected<std::string>(const std::string& suggested)> ChooseSave{};
  std::vector<std::chrono::nanoseconds> RetryDelays{};
  std::vector<std::chrono::nanoseconds> CommitDelays{};
  DialFunc Dial{};
};

inline constexpr int maxActive = 4;
inline constexpr std::size_t recordsPerClass = 200;
inline constexpr std::int64_t progressStep = 1048576;
inline constexpr std::chrono::milliseconds publishEvery{500};
inline constexpr std::int64_t chunkBytes = 67108864;
inline constexpr std::size_t commitBytes = 65536;
inline constexpr std::size_t saveBuffer = 262144;

inline const base::Error errNoPanels{"this app cannot open a file panel"};
// A page-supplied path that could name a place outside the one meant.
inline const base::Error errBadPath{"this path cannot be used on the workstation"};

// The sentences the engine shows.
inline constexpr std::string_view kRouteHidden = "The Files route was hidden. Retry this transfer.";
inline constexpr std::string_view kNoDaemon =
    "No `qm daemon` is running on this device. Start it with `qm daemon start`, and this carries "
    "on by itself.";
inline constexpr std::string_view kDropped =
    "The connection to this workstation dropped. The upload continues on its own once the "
    "workstation responds.";
inline constexpr std::string_view kCantRead =
    "This file can't be read right now. If the file changed, choose it again.";
inline constexpr std::string_view kNotRegular = "This is not a regular file, so it was left out.";
inline constexpr std::string_view kChanged =
    "This file changed after it was chosen. Choose it again to send the new version.";
inline constexpr std::string_view kBadUploadID =
    "The workstation answered with an upload id this app does not accept.";
inline constexpr std::string_view kGone =
    "The workstation no longer has this upload's data. Retry starts the upload again.";
inline constexpr std::string_view kUndecided =
    "The workstation has not said whether this file landed. This asks again by itself.";
inline constexpr std::string_view kSaveChanged =
    "This changed on the workstation while it was saving, so it cannot resume. Retry starts a "
    "new save.";
inline constexpr std::string_view kNoFreeName =
    "The folder could not be read to find a free name. Try again in a moment.";
inline constexpr std::string_view kChoiceUnanswered =
    "The workstation did not answer that choice. Try again in a moment.";

// Error kinds of one attempt: ended fails the transfer for good, refused
// interrupts it; anything else is a transport failure.
inline const base::Error errEndedKind{"transfer ended"};
inline const base::Error errRefusedKind{"transfer refused"};
base::Error endedError(std::string_view sentence);
base::Error refusedError(std::string_view sentence);
std::string interruptedSentence(const base::Error& err);

// Parsers of the workstation's answers; each refuses anything but the
// plain decimal forms.
std::optional<std::int64_t> parseOffset(std::string_view value, std::int64_t max);
// "bytes <start>-<end>/<total>": start and total.
std::optional<std::pair<std::int64_t, std::int64_t>> parseContentRange(std::string_view value);
// "bytes */<total>": total.
std::optional<std::int64_t> parseUnsatisfiedRange(std::string_view value);
// The upload id in a creation answer's Location, when acceptable.
std::optional<std::string> uploadIDFrom(std::string_view location);

struct commitResult {
  std::string state;
  std::string etag;
  std::string kind;
  std::string message;
};
std::optional<commitResult> parseCommit(std::string_view body);

// Whether a path the page gives may form a route: no control characters,
// no "." or ".." element; escaped paths must also hold no raw "?", "#" or
// "\" and decode, with no "/" or NUL inside an element. One leading and one
// trailing "/" are allowed; doubled ones are not.
bool pagePathAllowed(std::string_view path, bool escaped);

// The staging file beside dest: "." + its name (cut to 229 bytes) +
// ".qm-save-" + 16 random hex digits.
base::Expected<std::string> stagingName(const std::string& dest);

// The suggested name of a save of source.
std::string suggestedName(std::string_view source, bool archive);

struct transfer;

class Engine {
 public:
  explicit Engine(Config cfg);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // One request; route follows the mount as given (already escaped). A
  // body, when given, is length bytes long.
  base::Expected<std::unique_ptr<exchange>> doRequest(
      const base::Context& ctx, const Target& target, std::string_view method,
      std::string_view route, const std::vector<relaywire::Field>& headers = {},
      BodyReader body = {}, std::uint64_t length = 0);

  // One entry's properties ("PROPFIND" of a route lookupEntry accepts) or
  // the login user's facts ("GET" of "/info").
  base::Expected<LookupAnswer> Lookup(const base::Context& ctx, const Target& target,
                                      std::string_view method, std::string_view route);

  // The names in a folder of the workstation.
  base::Expected<std::set<std::string>> namesIn(const base::Context& ctx, const Target& target,
                                                std::string_view folder);

  // The rows to show and how many were held back.
  std::pair<std::vector<Record>, std::int64_t> Records();
  void ResumeWaiting();
  void Act(std::string_view action, std::string_view id);
  void Settle(const std::vector<std::string>& ids, std::string_view choice, bool applyToAll);
  void Close();

  base::Expected<bool> ChooseUpload(const Target& target, const std::string& folder, bool folders,
                                    std::optional<base::Context> admission = std::nullopt);
  base::Expected<> Upload(const Target& target, const std::string& folder,
                          const std::vector<std::string>& paths,
                          std::optional<base::Context> admission = std::nullopt);
  base::Expected<bool> ChooseSave(const Target& target, const std::string& source, bool archive,
                                  std::optional<base::Context> admission = std::nullopt);
  base::Expected<> Save(const Target& target, const std::string& source, bool archive,
                        const std::string& dest,
                        std::optional<base::Context> admission = std::nullopt);

 private:
  using Work = std::function<void(const base::Context&)>;
  struct uploadBatch;

  base::Context admissionOf(const std::optional<base::Context>& given) const;
  void add(const std::shared_ptr<transfer>& t);
  void startNextLocked();
  bool startLocked(const std::shared_ptr<transfer>& t, bool holdsSlot, Work work);
  void run(const std::shared_ptr<transfer>& t, const base::Context& ctx);
  bool waitToRetry(const std::shared_ptr<transfer>& t, const base::Context& ctx, int failures);
  void stopped(const std::shared_ptr<transfer>& t);
  void deleteUpload(const Target& target, const std::string& id);
  void forget(const std::shared_ptr<transfer>& t);
  void set(const std::shared_ptr<transfer>& t, std::string_view state, std::string_view message);
  void settle(const std::shared_ptr<transfer>& t, std::string_view state,
              std::string_view message, std::optional<Conflict> conflict = std::nullopt);
  void change();
  void publisher();
  base::Error refusalFor(exchange& ex);

  // Uploads.
  void walkChosen(const uploadBatch& b, const std::string& path);
  void makeFolders(const uploadBatch& b, const std::string& relative, const std::string& group);
  void addOmitted(const uploadBatch& b, const std::string& relative, const std::string& group,
                  std::string_view sentence);
  void addUpload(const uploadBatch& b, const std::string& localPath, const std::string& relative,
                 const std::string& group, std::int64_t size, struct timespec modTime);
  base::Expected<> uploadOnce(const std::shared_ptr<transfer>& t, const base::Context& ctx);
  base::Expected<std::string> createUpload(const std::shared_ptr<transfer>& t,
                                           const base::Context& ctx, std::int64_t size);
  base::Expected<std::int64_t> uploadOffset(const std::shared_ptr<transfer>& t,
                                            const base::Context& ctx, const std::string& id,
                                            std::int64_t size);
  base::Expected<std::int64_t> sendChunk(const std::shared_ptr<transfer>& t,
                                         const base::Context& ctx, const std::string& id, int fd,
                                         std::int64_t offset, std::int64_t size);
  base::Expected<> settleCommit(const std::shared_ptr<transfer>& t, const base::Context& ctx,
                                const std::string& id);
  // Answers whether the result decided the transfer (or its error).
  base::Expected<bool> applyCommit(const std::shared_ptr<transfer>& t, const base::Context& ctx,
                                   const std::string& id, const commitResult& result);
  base::Error gone(const std::shared_ptr<transfer>& t);

  // Conflicts.
  base::Expected<> noteConflict(const std::shared_ptr<transfer>& t, const base::Context& ctx,
                                const std::string& id, const commitResult& result);
  base::Expected<> applyChoice(const std::shared_ptr<transfer>& t, const base::Context& ctx,
                               const std::string& id, const std::string& choice);
  void afterChoiceError(const std::shared_ptr<transfer>& t, const base::Error& err);

  // Saves.
  base::Expected<> saveOnce(const std::shared_ptr<transfer>& t, const base::Context& ctx);
  base::Expected<> finishSave(const std::shared_ptr<transfer>& t, int fd);
  void discardStaging(const std::shared_ptr<transfer>& t);

  const Config cfg_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::uint64_t seq_ = 0;
  std::vector<std::shared_ptr<transfer>> order_;
  std::map<std::string, std::shared_ptr<transfer>> byID_;
  int active_ = 0;
  bool closed_ = false;
  // The last walk of the queue had a start refused; adds then leave their
  // transfer waiting until a walk for another reason (a task's end, the
  // route shown again, a resume or retry) asks again.
  bool startsRefused_ = false;
  std::map<std::string, std::string> batches_;

  // Counts the transfer tasks and the publisher.
  std::mutex wgMu_;
  std::condition_variable wgCv_;
  int wg_ = 0;
  void wgAdd();
  void wgDone();

  std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  bool wake_ = false;
  bool publishing_ = false;
};

}  // namespace qm::files

#endif  // DESKTOP_INTERNAL_FILES_ENGINE_H_
