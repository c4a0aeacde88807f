// Workstation files through the shell's panels: reading the file the user
// picks in an open panel, and writing a downloaded file where the user
// chooses in a save panel.
//
//   qm::addworkstation::PickedFile picked = qm::addworkstation::Pick(
//       qm::addworkstation::FilesOnly(host.ChooseOpen));
//   // {"name":"web.yaml","text":"kind: ..."}, {"cancelled":true} or {"error":"Choose one file."}
//
//   auto answer = qm::addworkstation::Download(host.ChooseSave, "web", "yaml", text);
//   // {"cancelled":false,"path":"/home/u/web.yaml"}, or {"cancelled":true}
//
// The picked-file sentences are for the user and travel in PickedFile's
// Error, never as a failed call. A downloaded file is written beside its
// target and renamed over it, so a failed write keeps the previous file.
//
// Thread-safety: free functions without state; the panels decide whether
// they may be shown from the calling thread.
#ifndef DESKTOP_INTERNAL_QM_ADDWORKSTATION_PANELS_H_
#define DESKTOP_INTERNAL_QM_ADDWORKSTATION_PANELS_H_

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::addworkstation {

// The host gives no panel to show.
inline const base::Error ErrNoFilePanel{"this app cannot open a file panel here"};

// The shell's open panel: the chosen paths (none when cancelled); folders
// says whether folders rather than files are chosen.
using ChooseOpenFunc = std::function<base::Expected<std::vector<std::string>>(bool folders)>;
// An open panel already told what to choose.
using OpenChooser = std::function<base::Expected<std::vector<std::string>>()>;
// The shell's save panel, given the suggested file name: the chosen path,
// empty when cancelled.
using ChooseSaveFunc = std::function<base::Expected<std::string>(const std::string& suggested)>;

// The page's answer to a pick.
struct PickedFile {
  bool Cancelled = false;
  // The base name of the picked file.
  std::string Name{};
  std::string Text{};
  // A sentence for the user.
  std::string Error{};

  bool operator==(const PickedFile&) const = default;
  static const base::FieldSet<PickedFile>& JSONFields();
};

// The extensions a downloaded file may carry.
bool downloadExt(std::string_view ext);

// choose_open asked for files only; empty when choose_open is.
OpenChooser FilesOnly(ChooseOpenFunc choose_open);

// The base name and text of the workstation file at path: a .yaml or .yml
// file (any case), a regular file once links are followed, at most
// MaxWorkstationFileBytes of UTF-8 text. Refusals are sentences for the user;
// a failed stat or read is the system's error.
base::Expected<std::pair<std::string, std::string>> ReadWorkstationFile(const std::string& path);

// Runs choose and reads the one file it gives.
PickedFile Pick(const OpenChooser& choose);

// Replaces the file at path with text, mode 0644.
base::Expected<> WriteWorkstationFile(const std::string& path, std::string_view text);

// Asks choose_save where to put file, suggesting name.ext (or
// workstation.yaml where those do not pass), and writes it there. Answers
// {"cancelled": true} or {"cancelled": false, "path": path}.
base::Expected<nlohmann::json> Download(const ChooseSaveFunc& choose_save, const std::string& name,
                                        const std::string& ext, std::string_view file);

}  // namespace qm::addworkstation

#endif  // DESKTOP_INTERNAL_QM_ADDWORKSTATION_PANELS_H_
