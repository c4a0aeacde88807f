// The Shared folders panel of the local runtime's settings: which host
// folders the runtime's VM sees, the user's edit in progress, and the
// one-sentence summary.
//
//   std::optional<qm::RuntimeShares> panel =
//       qm::FoldRuntimeShares("darwin", runtimeRow, electedProvider, reach);
//   qm::ShareEdit edit = qm::FoldShareDraft(draft);     // the page's edit, folded
//   localruntimeshare::Choice apply = draft.Choice();   // handed to CreateLocalRuntime
//
// A record that cannot be read never hides the panel: it shows the default
// choice with a note, and applying records a valid choice again.
//
// Thread-safety: value types and pure functions.
#ifndef DESKTOP_INTERNAL_QM_RUNTIME_SHARES_H_
#define DESKTOP_INTERNAL_QM_RUNTIME_SHARES_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/fleet.h"
#include "internal/localruntimeshare/localruntimeshare.h"

namespace qm {

// The page's edit in progress: the standard volumes it has on and the
// folders it adds.
struct ShareDraft {
  std::vector<std::string> Standard{};
  std::vector<localruntimeshare::Folder> Added{};

  bool operator==(const ShareDraft&) const = default;
  static const base::FieldSet<ShareDraft>& JSONFields();

  // The choice the edit names: exactly its standard names, never All, and
  // its added folders.
  localruntimeshare::Choice Choice() const;
};

struct RuntimeShareVolume {
  std::string Name{};
  // The host path.
  std::string Label{};
  std::string Hint{};
  bool On = false;

  bool operator==(const RuntimeShareVolume&) const = default;
  static const base::FieldSet<RuntimeShareVolume>& JSONFields();
};

struct RuntimeShareFolder {
  std::string HostPath{};
  std::string GuestPath{};
  bool Writable = false;
  // Where it appears in the VM and whether read-only, when that needs
  // saying.
  std::string Detail{};

  bool operator==(const RuntimeShareFolder&) const = default;
  static const base::FieldSet<RuntimeShareFolder>& JSONFields();
};

// A folded edit. Both lists are written as [] when empty.
struct ShareEdit {
  std::optional<std::vector<std::string>> Standard = std::vector<std::string>{};
  std::optional<std::vector<RuntimeShareFolder>> Added = std::vector<RuntimeShareFolder>{};

  bool operator==(const ShareEdit&) const = default;
  static const base::FieldSet<ShareEdit>& JSONFields();
};

// The panel. Standard and Added are written as [] when empty.
struct RuntimeShares {
  std::string Title{};
  std::string Description{};
  // The runtime exists.
  bool Created = false;
  bool CanChange = false;
  std::string Note{};
  std::optional<std::vector<RuntimeShareVolume>> Standard = std::vector<RuntimeShareVolume>{};
  std::optional<std::vector<RuntimeShareFolder>> Added = std::vector<RuntimeShareFolder>{};
  std::vector<RuntimeShareFolder> Drives{};
  std::string Summary{};
  std::string AddLabel{};
  std::string RemoveLabel{};
  std::string ApplyLabel{};
  std::string ConfirmTitle{};
  std::string ConfirmText{};
  std::string ConfirmLabel{};

  bool operator==(const RuntimeShares&) const = default;
  static const base::FieldSet<RuntimeShares>& JSONFields();
};

// What a running Windows runtime was last seen to reach (kept by the
// bridge).
struct RuntimeReach {
  bool Printed = false;
  std::string Sentence{};
  std::vector<localruntimeshare::Drive> Drives{};
};

// The recorded choice of a runtime row: the default when it has no record.
base::Expected<localruntimeshare::Choice> ShareChoice(const Workstation& row);

// True for "darwin" and "windows".
bool OffersRuntimeShares(std::string_view goos);

// The panel for the platform word goos, or none where the platform has
// none. row is the local runtime's row (null before it exists).
std::optional<RuntimeShares> FoldRuntimeShares(std::string_view goos, const Workstation* row,
                                               std::string_view elected, const RuntimeReach& reach);
std::optional<RuntimeShares> FoldWindowsRuntimeShares(const Workstation* row,
                                                      std::string_view elected,
                                                      const RuntimeReach& reach);

// A folder as a panel row, with its detail.
RuntimeShareFolder RuntimeShareFolderOf(const localruntimeshare::Folder& f);

// The edit normalised: the table volumes on (all four for All) and the
// folders that stayed.
ShareEdit FoldShareDraft(const ShareDraft& draft);

// "It shares ... from this Mac, ..." for choice.
std::string macShareSummary(const localruntimeshare::Choice& choice);
// "", "a", "a and b", "a, b and c".
std::string joinAnd(std::span<const std::string> items);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_RUNTIME_SHARES_H_
