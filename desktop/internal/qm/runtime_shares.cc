/*
 * Turns a runtime's row, or its absence, into the settings panel and its summary sentence, and
 * folds the page's unsaved edit into display form. FoldRuntimeShares picks the platform: on a Mac
 * it decodes the recorded choice and lays it over the table of standard volumes, while on Windows
 * it reports drives that cannot be changed here. Both the panel and the edit go through
 * RuntimeShareFolderOf, so an added folder reads the same in either. The field sets at the top fix
 * the JSON names the page exchanges.
 */
#include "desktop/internal/qm/runtime_shares.h"

#include <string>
#include <utility>

#include "base/json/record.h"
#include "desktop/internal/qm/tables.h"

namespace qm {

namespace lrs = localruntimeshare;

namespace {

constexpr std::string_view kTitle = "Shared folders";
constexpr std::string_view kSettingsPlace = "Settings, Local runtime";

// The fixed wording of a changeable panel. Created stays false and the lists stay empty until
// FoldRuntimeShares fills them in.
RuntimeShares macPanel() {
  return RuntimeShares{
      .Title = std::string(kTitle),
      .Description =
          "The folders on this Mac that docker run -v can give a container. Anything "
          "that runs as root in the runtime's VM can read and change all of them.",
      .CanChange = true,
      .AddLabel = "Add folder",
      .RemoveLabel = "Remove",
      .ApplyLabel = "Apply",
      .ConfirmTitle = "Restart the local runtime?",
      .ConfirmText =
          "The runtime's VM restarts to share the new folders, and its running containers stop.",
      .ConfirmLabel = "Restart and apply",
  };
}

}  // namespace

// The static is built on the first call and shared afterwards, which C++ makes thread-safe. The
// same names serve decoding, so renaming one breaks drafts sent by the page.
const base::FieldSet<ShareDraft>& ShareDraft::JSONFields() {
  static const base::FieldSet<ShareDraft> fields{
      {"standard", &ShareDraft::Standard},
      {"added", &ShareDraft::Added},
  };
  return fields;
}

const base::FieldSet<RuntimeShareVolume>& RuntimeShareVolume::JSONFields() {
  static const base::FieldSet<RuntimeShareVolume> fields{
      {"name", &RuntimeShareVolume::Name},
      {"label", &RuntimeShareVolume::Label},
      {"hint", &RuntimeShareVolume::Hint},
      {"on", &RuntimeShareVolume::On},
  };
  return fields;
}

const base::FieldSet<RuntimeShareFolder>& RuntimeShareFolder::JSONFields() {
  static const base::FieldSet<RuntimeShareFolder> fields{
      {"hostPath", &RuntimeShareFolder::HostPath},
      {"guestPath", &RuntimeShareFolder::GuestPath},
      {"writable", &RuntimeShareFolder::Writable},
      {"detail", &RuntimeShareFolder::Detail, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<ShareEdit>& ShareEdit::JSONFields() {
  static const base::FieldSet<ShareEdit> fields{
      {"standard", &ShareEdit::Standard},
      {"added", &ShareEdit::Added},
  };
  return fields;
}

// Note, Drives and Summary vanish from the JSON when empty. Standard and Added carry no such
// option and start as engaged empty vectors, so the page can count on finding a list.
const base::FieldSet<RuntimeShares>& RuntimeShares::JSONFields() {
  static const base::FieldSet<RuntimeShares> fields{
      {"title", &RuntimeShares::Title},
      {"description", &RuntimeShares::Description},
      {"created", &RuntimeShares::Created},
      {"canChange", &RuntimeShares::CanChange},
      {"note", &RuntimeShares::Note, base::kOmitEmpty},
      {"standard", &RuntimeShares::Standard},
      {"added", &RuntimeShares::Added},
      {"drives", &RuntimeShares::Drives, base::kOmitEmpty},
      {"summary", &RuntimeShares::Summary, base::kOmitEmpty},
      {"addLabel", &RuntimeShares::AddLabel},
      {"removeLabel", &RuntimeShares::RemoveLabel},
      {"applyLabel", &RuntimeShares::ApplyLabel},
      {"confirmTitle", &RuntimeShares::ConfirmTitle},
      {"confirmText", &RuntimeShares::ConfirmText},
      {"confirmLabel", &RuntimeShares::ConfirmLabel},
  };
  return fields;
}

// All stays false even when the draft names all the volumes, so the choice remains an explicit
// list of names.
lrs::Choice ShareDraft::Choice() const {
  return {.Standard = {.All = false, .Names = Standard}, .Added = Added};
}

// An empty record means the default choice, which has the standard volumes on; it differs from a
// record with "standard":[], which shares none. A decoding error goes to the caller, who decides
// on the fallback.
base::Expected<lrs::Choice> ShareChoice(const Workstation& row) {
  if (row.shareRecord.empty()) return lrs::Choice{};
  return lrs::Decode(row.shareRecord);
}

bool OffersRuntimeShares(std::string_view goos) { return goos == "darwin" || goos == "windows"; }

// Detail is set only when there is something to say: /a at /b read-only gives "At /b in the VM,
// read-only.", /a at /a read-only gives "Read-only.", and a writable /a at /a gives nothing.
RuntimeShareFolder RuntimeShareFolderOf(const lrs::Folder& f) {
  RuntimeShareFolder out{.HostPath = f.HostPath, .GuestPath = f.GuestPath, .Writable = f.Writable};
  if (f.HostPath != f.GuestPath) {
    out.Detail = "At " + f.GuestPath + (f.Writable ? " in the VM." : " in the VM, read-only.");
  } else if (!f.Writable) {
    out.Detail = "Read-only.";
  }
  return out;
}

ShareEdit FoldShareDraft(const ShareDraft& draft) {
  const std::vector<lrs::Volume> table = lrs::Standard();
  const lrs::Choice n = draft.Choice().Normalize(table);
  ShareEdit out;
  // Walking the table instead of the draft puts the names in table order: a draft of volumes,
  // users comes out as users, volumes.
  for (const lrs::Volume& v : table) {
    if (n.Standard.Has(v.Name)) out.Standard->push_back(v.Name);
  }
  for (const lrs::Folder& f : n.Added) out.Added->push_back(RuntimeShareFolderOf(f));
  return out;
}

std::string joinAnd(std::span<const std::string> items) {
  // The first two cases are needed: back() on an empty span is undefined, and a single item would
  // come out as " and a". For a, b, c the loop builds "a, b" and the return adds " and c".
  if (items.empty()) return {};
  if (items.size() == 1) return items[0];
  std::string out;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + " and " + items.back();
}

// Lists the standard volumes in table order, then the added folders in recorded order. A single
// read-only folder switches the closing claim, since "change all of them" would no longer be true.
std::string macShareSummary(const lrs::Choice& choice) {
  std::vector<std::string> paths;
  for (const lrs::Volume& v : lrs::Standard()) {
    if (choice.Standard.Has(v.Name)) paths.push_back(v.HostPath);
  }
  bool readOnly = false;
  for (const lrs::Folder& f : choice.Added) {
    paths.push_back(f.HostPath + (f.Writable ? "" : " (read-only)"));
    readOnly = readOnly || !f.Writable;
  }
  if (paths.empty()) {
    return "It shares no folder from this Mac. To share one, go to " + std::string(kSettingsPlace) +
           ".";
  }
  return "It shares " + joinAnd(paths) +
         " from this Mac, and anything that runs as root in its VM can " +
         (readOnly ? "read all of them and change every one not marked read-only"
                   : "read and change all of them") +
         ". Change them in " + std::string(kSettingsPlace) + ".";
}

std::optional<RuntimeShares> FoldRuntimeShares(std::string_view goos, const Workstation* row,
                                               std::string_view elected,
                                               const RuntimeReach& reach) {
  if (!OffersRuntimeShares(goos)) return std::nullopt;
  // Past this branch goos can only be "darwin". elected and reach matter to the Windows panel
  // alone.
  if (goos == "windows") return FoldWindowsRuntimeShares(row, elected, reach);
  RuntimeShares panel = macPanel();
  lrs::Choice choice;
  if (row == nullptr) {
    panel.Description += " Your choice applies when you create the runtime.";
  } else {
    panel.Created = true;
    // An empty provider is treated as vz. Any other one returns early with both lists empty, and
    // the note doubles as the summary.
    if (!row->Provider.empty() && row->Provider != "vz") {
      panel.CanChange = false;
      panel.Note =
          "This runtime runs on " + row->Provider + ", which shares no folder from this Mac.";
      panel.Summary = panel.Note;
      return panel;
    }
    base::Expected<lrs::Choice> recorded = ShareChoice(*row);
    if (recorded) {
      choice = std::move(*recorded);
    } else {
      // choice keeps its default here and CanChange stays true, so the user can still press Apply
      // and replace the record.
      panel.Note =
          "The runtime's record of its shared folders cannot be read, so this shows the default. "
          "Apply records it again.";
    }
  }
  for (const lrs::Volume& v : lrs::Standard()) {
    const auto hint = runtimeShareHints().find(v.Name);
    // A volume without a hint still gets its row, with an empty hint.
    panel.Standard->push_back({.Name = v.Name,
                               .Label = v.HostPath,
                               .Hint = hint == runtimeShareHints().end() ? "" : hint->second,
                               .On = choice.Standard.Has(v.Name)});
  }
  for (const lrs::Folder& f : choice.Added) panel.Added->push_back(RuntimeShareFolderOf(f));
  panel.Summary = macShareSummary(choice);
  return panel;
}

std::optional<RuntimeShares> FoldWindowsRuntimeShares(const Workstation* row,
                                                      std::string_view elected,
                                                      const RuntimeReach& reach) {
  // An existing runtime's own provider wins over the elected one, which speaks only when there is
  // no row or the row names none.
  const std::string provider =
      row != nullptr && !row->Provider.empty() ? row->Provider : std::string(elected);
  lrs::DriveRead notRunning;
  if (row != nullptr) notRunning.OrgLimit = row->orgLimit;
  // The starting answer assumes a runtime that is not running and knows just the organization's
  // limit. A provider it does not accept, such as vz, means no panel.
  lrs::Reach r = lrs::WindowsReach(provider, notRunning);
  if (!r.OK) return std::nullopt;
  // The last seen report counts only while a wsl2 runtime is running, so a stopped one does not
  // show stale drives. Sentence and drives are replaced together to keep them in agreement.
  if (row != nullptr && row->Provider == "wsl2" && row->Phase == "Running" && reach.Printed &&
      !reach.Sentence.empty()) {
    r.Sentence = reach.Sentence;
    r.Drives = reach.Drives;
  }
  // CanChange stays false and the button labels stay empty, as this panel only informs.
  RuntimeShares panel{
      .Title = std::string(kTitle), .Description = r.Sentence, .Created = row != nullptr};
  std::vector<std::string> names;
  for (const lrs::Drive& d : r.Drives) {
    panel.Drives.push_back({.HostPath = d.Drive,
                            .GuestPath = d.Path,
                            .Writable = true,
                            .Detail = "At " + d.Path + " in the runtime."});
    names.push_back(d.Drive);
  }
  panel.Summary = r.Sentence;
  // Drives C: and D: add " The drives: C: and D:."; with no drives the sentence is left out.
  if (!names.empty()) panel.Summary += " The drives: " + joinAnd(names) + ".";
  panel.Summary += " See Settings, Local runtime.";
  return panel;
}

}  // namespace qm
