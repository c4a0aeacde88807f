// Credential bodies on their way in and objects on their way out.
//
// The page sends whole objects; checked pins one to the store before it is
// sent, markSecretWrite stamps a replaced Secret with the id of this write,
// and Redacted strips secret values from anything answered:
//
//   checkedBody c = checked(who, pageObject);
//   if (!c.fail.empty() || c.name.empty()) return notTaken();
//   std::optional<std::string> marked = markSecretWrite(c.body, *id);
//   ...
//   outcome.Object = Redacted(answered);
//
// Bodies keep every member the page sent that these rules do not touch, and
// numbers keep the exact text they were written with.
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_QM_CREDENTIALS_BODIES_H_
#define DESKTOP_INTERNAL_QM_CREDENTIALS_BODIES_H_

#include <optional>
#include <string>
#include <string_view>

#include "desktop/internal/qm/credentials/who.h"
#include "pkg/api/object.h"

namespace qm::credentials {

// What checked made of a body: the body to send and its name, or the
// sentence that refuses it.
struct checkedBody {
  std::string body{};
  std::string name{};
  std::string fail{};
};

// object (raw JSON) pinned to who's namespace, with the origin members the
// page may not choose removed.
checkedBody checked(const Who& who, std::string_view object);

// body with the secret-write annotation removed and the write id set;
// nullopt when body is not an object with metadata and string annotations.
std::optional<std::string> markSecretWrite(std::string_view body, std::string_view id);

// A copy of obj whose spec has no `data` member.
api::Object Redacted(const api::Object& obj);

// Redacted when obj is a Secret, else obj unchanged: for answers that are
// meant to hold other kinds, so that a Secret never passes whole even when
// the daemon answers one where another kind was asked for.
api::Object redactedIfSecret(const api::Object& obj);

// The annotation keys of a secret write.
std::string secretWriteKey();
std::string secretWriteIDKey();
std::string subjectKey();

}  // namespace qm::credentials

#endif  // DESKTOP_INTERNAL_QM_CREDENTIALS_BODIES_H_
