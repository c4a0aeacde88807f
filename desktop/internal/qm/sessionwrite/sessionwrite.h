// Writes of coding-agent sessions through the daemon: the new-session form
// and the object a create sends, and the session verbs as spec edits.
//
//   qm::sessionwrite::CreateRequest r{.Namespace = "alice", .Workstation = "dev", .UID = uid};
//   if (auto err = r.Check(); !err) return Refuse(err.error());
//   if (!qm::sessionwrite::Targetable(r)) return RunTool(r);
//   qm::api::Object session = qm::sessionwrite::Object(r, name);
//
//   const qm::sessionwrite::Power& verb = qm::sessionwrite::Stop();
//   verb.Mutate(spec);  // spec["stopped"] == true
//
// Thread-safety: values and pure functions; the package's Power values are
// immutable and may be used from any thread.
#ifndef DESKTOP_INTERNAL_QM_SESSIONWRITE_SESSIONWRITE_H_
#define DESKTOP_INTERNAL_QM_SESSIONWRITE_SESSIONWRITE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "pkg/api/object.h"

namespace qm::sessionwrite {

// The new-session form.
struct CreateRequest {
  std::string Namespace{};
  std::string Workstation{};
  // A workstation pool, instead of a workstation.
  std::string Pool{};
  // UID of the target workstation or pool.
  std::string UID{};
  // The control plane holding the target; "self" when empty.
  std::string Origin{};
  // Empty asks for a generated name.
  std::string Name{};
  std::string Prompt{};
  std::string Workdir{};
  std::string Agent{};
  std::string Model{};
  std::string ModelProvider{};
  std::string Effort{};
  // Spend cap, decimal text.
  std::string MaxCost{};
  std::string MaxDuration{};
  std::string IdleTimeout{};
  std::string TranscriptStore{};
  // Whether the workstation may be started for the session.
  std::string StartWorkstation{};
  // Files attached to the first prompt; never part of the object.
  std::vector<std::string> Attachments{};

  // The form names a namespace and exactly one of a workstation and a pool.
  base::Expected<> Check() const;
};

// Whether the create can be written through the daemon; otherwise the tool
// runs it.
bool Targetable(const CreateRequest& r);

// The session object a create of r under name sends.
api::Object Object(const CreateRequest& r, std::string_view name);

// One session write.
struct Power {
  // The verb word, also in report lines.
  std::string Verb{};
  // The report line when the write changed the session.
  std::string Moved{};
  // The report line when it changed nothing.
  std::string Already{};
  // Optional: the session read back to a sentence that replaces Already when
  // not empty.
  std::function<std::string(const api::Object&)> AlreadyFor{};
  // Optional: the session as read to a refusal; not empty refuses the write.
  std::function<std::string(const api::Object&)> Refuses{};
  // Edits the spec map.
  std::function<void(nlohmann::json& spec)> Mutate{};
  // Optional: given the session as read before the edit, the edited spec and
  // the write's nonce; edits the spec further.
  std::function<void(const api::Object& before, nlohmann::json& spec, const std::string& nonce)>
      Prepare{};
};

const Power& Done();
const Power& Stop();
const Power& Resume();
const Power& Restart();
// The display-name write; an empty text removes the display name.
Power SetDisplayName(std::string text);

}  // namespace qm::sessionwrite

#endif  // DESKTOP_INTERNAL_QM_SESSIONWRITE_SESSIONWRITE_H_
