// The state document: what the helper tells the world about itself, in
// state.json and in answer to the control socket's `status`.
//
//   vz::StateDocument doc{.capsulePort = 0, .networkGaveUp = false, .pid = getpid(),
//                         .sshPort = 2222, .state = "running", .vmm = "virtualization"};
//   vz::stateJSON(doc);  // {"capsulePort":0,"networkGaveUp":false,"pid":...}
//
//   vz::StateFile file("state.json");
//   file.write(doc);  // rewritten only when the state word changed
#ifndef VMHELPER_STATE_H_
#define VMHELPER_STATE_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vz {

struct StateDocument {
  std::uint16_t capsulePort = 0;
  bool networkGaveUp = false;
  pid_t pid = 0;
  std::uint16_t sshPort = 0;
  std::string state;
  std::string vmm;
};

// The document as compact JSON, keys in byte order, without a newline.
std::string stateJSON(const StateDocument& doc);

// Writes state.json atomically (the document and a newline) whenever the
// state word differs from the one written last. A failed write leaves the old
// file and is otherwise ignored.
//
// Thread-safety: used on the main queue only.
class StateFile {
 public:
  explicit StateFile(std::string path) : path_(std::move(path)) {}
  // True when the file was rewritten.
  bool write(const StateDocument& doc);

 private:
  std::string path_;
  std::optional<std::string> written_;
};

}  // namespace vz

#endif  // VMHELPER_STATE_H_
