// The JSON answers of the configuration page calls.
//
// Every answer is a value: a failure is ok false with its sentence, never a
// rejection. Lists that were never read are null; read ones are [] at
// least, and Rows always carry items.
//
//   std::string json = EncodeRows(rowsRead(items, cut, fail));
//
// Thread-safety: value types.
#ifndef DESKTOP_INTERNAL_QM_CONFIGS_ANSWERS_H_
#define DESKTOP_INTERNAL_QM_CONFIGS_ANSWERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/fwd.h"
#include "desktop/internal/qm/credentials/who.h"
#include "pkg/api/object.h"
#include "pkg/api/route_docs.h"

namespace qm::configs {

inline constexpr std::string_view unreadableTitle = "Your configurations could not be read";
inline constexpr std::string_view signedOutTitle = "You are not signed in";
inline constexpr std::string_view signedOutSentence =
    "Sign in to a control plane to see the configurations your workstations use.";
inline constexpr std::string_view changedStoreSentence =
    "Your configuration store or account changed. Reopen Configurations and try again.";

struct Outcome {
  bool OK = false;
  bool SignedOut = false;
  std::string Refusal{};
  bool Refused = false;
  bool Lost = false;
  bool NotFound = false;
  int Status = 0;
  std::string Reason{};
  std::optional<api::Object> Object{};

  static const base::FieldSet<Outcome>& JSONFields();
};

struct AccessReply {
  configs::Outcome Answer{};
  std::optional<api::SubjectAccess> Access{};
};

struct ReviewReply {
  configs::Outcome Answer{};
  std::optional<api::SecretAccessReview> Review{};
};

struct Rows {
  configs::Outcome Answer{};
  std::vector<api::Object> Items{};
  bool Cut = false;
};

struct Scope {
  bool OK = false;
  std::optional<credentials::Who> Target{};
  bool ThisDevice = false;
  bool SignedOut = false;
  std::string Title{};
  std::string Sentence{};

  static const base::FieldSet<Scope>& JSONFields();
};

struct View {
  bool OK = false;
  std::string Title{};
  std::string Sentence{};
  bool SignedOut = false;
  std::string Subject{};
  std::string Namespace{};
  std::string ConsoleURL{};
  bool AllNamespaces = false;
  std::optional<std::vector<api::Object>> Items{};
  bool Cut = false;

  static const base::FieldSet<View>& JSONFields();
};

std::string Encode(const Outcome& o);
std::string Encode(const AccessReply& r);
std::string Encode(const ReviewReply& r);
std::string Encode(const Rows& r);
std::string Encode(const Scope& s);
std::string Encode(const View& v);

// {ok false, refusal sentence}.
Outcome refusal(std::string_view sentence);

}  // namespace qm::configs

#endif  // DESKTOP_INTERNAL_QM_CONFIGS_ANSWERS_H_
