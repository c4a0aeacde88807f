// The local runtime's share choice: which host folders its VM sees.
//
// The runtime shares a fixed table of standard volumes, each on or off, and
// folders the user adds. The choice is recorded as JSON on the runtime's
// workstation object, handed to the companion tool as flags when the runtime
// is created, and read back for the settings panel:
//
//   namespace lrs = qm::localruntimeshare;
//   base::Expected<lrs::Choice> c = lrs::Decode(record);  // {"standard":"all"}
//   lrs::Choice n = c->Normalize(lrs::Standard());
//   args.push_back(n.Standard.Flag());                    // "all", "users,private", "none"
//   for (const lrs::Folder& f : n.Added) args.push_back(f.Spec());  // "/work:/src:ro"
//
// What a Windows runtime reaches of the PC is worded by WindowsReach.
//
// Thread-safety: value types and pure functions.
#ifndef INTERNAL_LOCALRUNTIMESHARE_LOCALRUNTIMESHARE_H_
#define INTERNAL_LOCALRUNTIMESHARE_LOCALRUNTIMESHARE_H_

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"
#include "internal/wsstatus/org_limit.h"

namespace qm::localruntimeshare {

// A folder the VM sees: the host's path, where it appears in the VM, and
// whether the VM may change it.
struct Folder {
  std::string HostPath{};
  std::string GuestPath{};
  bool Writable = false;

  bool operator==(const Folder&) const = default;
  static const base::FieldSet<Folder>& JSONFields();

  // "<host>:<guest>:rw" or ":ro": the tool's --volume value.
  std::string Spec() const;
  // {"hostPath", "guestPath", "writable"}.
  nlohmann::json Mount() const;
};

// One standard volume.
struct Volume {
  std::string Name{};
  std::string HostPath{};
  std::string GuestPath{};

  bool operator==(const Volume&) const = default;
  // The volume as a shared folder: both paths, writable.
  localruntimeshare::Folder Folder() const;
};

// The standard volumes, in table order: users, volumes, private,
// private-var-folders. A fresh copy on every call.
std::vector<Volume> Standard();

// The standard volumes that are on: all of them, or those named.
struct Selection {
  bool All = false;
  std::vector<std::string> Names{};

  bool operator==(const Selection&) const = default;

  // True when All, else when name is among Names.
  bool Has(std::string_view name) const;
  // "all"; else the names joined with ","; "none" when there is none.
  std::string Flag() const;
  // The string "all" when All, else the list of names ([] when empty).
  std::string MarshalJSON() const;
  // Reads "all" or a list of names; refuses anything else.
  base::Expected<> UnmarshalJSON(const nlohmann::json& v);
};

// The share choice.
struct Choice {
  Selection Standard{.All = true};
  std::vector<Folder> Added{};

  bool operator==(const Choice&) const = default;

  // All standard volumes and nothing added.
  bool IsDefault() const;
  // The JSON record: {"standard":"all"}, with "added" when there is any.
  std::string Encode() const;
  // The same choice against table, said one way: table volumes named by
  // an added folder switched on, added duplicates dropped, and All when
  // every table volume is on.
  Choice Normalize(const std::vector<Volume>& table) const;
  // Every folder the choice shares: the table volumes that are on, in
  // table order, then the added folders.
  std::vector<Folder> Folders(const std::vector<Volume>& table) const;
};

// Reads a record strictly: only the keys "standard" and "added", at every
// level; "standard" must be there; added folders need both paths. Only the
// first JSON value of value is read.
base::Expected<Choice> Decode(std::string_view value);

// A drive of the PC and where a Windows runtime mounts it.
struct Drive {
  std::string Drive{};
  std::string Path{};

  bool operator==(const struct Drive&) const = default;
  static const base::FieldSet<struct Drive>& JSONFields();
};

// The organisation's limits on a workstation's host access.
using OrgLimit = wsstatus::OrgLimit;

// What a Windows runtime was seen to reach.
struct DriveRead {
  bool Running = false;
  std::vector<struct Drive> Drives{};
  // The runtime can start the PC's programs.
  bool Interop = false;
  localruntimeshare::OrgLimit OrgLimit{};
};

// What a Windows runtime on provider reaches of the PC.
struct Reach {
  std::string Sentence{};
  std::vector<struct Drive> Drives{};
  // False when provider is neither "hcs" nor "wsl2".
  bool OK = false;
};
Reach WindowsReach(std::string_view provider, const DriveRead& read);

}  // namespace qm::localruntimeshare

#endif  // INTERNAL_LOCALRUNTIMESHARE_LOCALRUNTIMESHARE_H_
