// The state document: what the helper tells the world about itself, in
// state.json and in answer to the control socket's `status`.
//
//   vz::StateDocument doc{.capsulePort = 0, .networkGaveUp = false, .pid = getpid(),
//                         .sshPort = 2222, .state = "running", .vmm = "virtualization"};
//   vz::stateJSON(doc);  // {"capsulePort":0,"networkGaveUp":false,"pid":...}
//
//   vz::StateFile file("state.json");
//   file.write(doc);               // rewritten whenever the document changed
//   file.fail("read vm.json: ...");  // a fatal end, from any thread
#ifndef VMHELPER_PROCESS_STATE_H_
#define VMHELPER_PROCESS_STATE_H_

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vz {

struct StateDocument {
  std::uint16_t capsulePort = 0;
  // Why the helper failed; only in a "failed" document, and only when the
  // cause is known.
  std::optional<std::string> error{};
  bool networkGaveUp = false;
  pid_t pid = 0;
  std::uint16_t sshPort = 0;
  std::string state;
  std::string vmm;
};

// The document as compact JSON, keys in byte order, without a newline.
std::string stateJSON(const StateDocument& doc);

// Writes state.json atomically (the document and a newline) whenever the
// document differs from the one written last. A failed write leaves the old
// file and is otherwise ignored.
//
// A fatal end may come on any thread while the main queue writes, so the
// file keeps the last document it knows under a lock; after fail() it is
// never rewritten, so that a dying process cannot be reported as running.
//
// Thread-safety: every method may be called from any thread.
class StateFile {
 public:
  explicit StateFile(std::string path) : path_(std::move(path)) {}
  // True when the file was rewritten.
  bool write(const StateDocument& doc);
  // What fail() reports until the first write: the values known before any
  // state word was written.
  void remember(const StateDocument& doc);
  // Writes the last document known with the state "failed" and cause.
  void fail(const std::string& cause);

 private:
  std::mutex mu_;
  const std::string path_;
  std::optional<StateDocument> known_;  // guarded by mu_
  std::optional<std::string> written_;  // guarded by mu_
  bool failed_ = false;                 // guarded by mu_
};

}  // namespace vz

#endif  // VMHELPER_PROCESS_STATE_H_
