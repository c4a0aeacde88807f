/*
 * Writes the answers of the configuration calls as JSON text. Outcome, Scope and View carry a
 * table of keys and members that base::EncodeJSON follows. The replies that add something to an
 * Outcome encode that first and then splice their own keys in before its closing brace, so the
 * page gets one flat object with "ok" beside "items" or "access".
 */
#include "desktop/internal/qm/configs/answers.h"

#include "base/json/record.h"

namespace qm::configs {

const base::FieldSet<Outcome>& Outcome::JSONFields() {
  using T = Outcome;
  // Built once on first use and shared by reference afterwards. "ok" has no kOmitEmpty, so it is
  // written even when false, which also means the object has a member when append extends it.
  static const base::FieldSet<T> fields{
      {"ok", &T::OK},
      {"signedOut", &T::SignedOut, base::kOmitEmpty},
      {"refusal", &T::Refusal, base::kOmitEmpty},
      {"refused", &T::Refused, base::kOmitEmpty},
      {"lost", &T::Lost, base::kOmitEmpty},
      {"notFound", &T::NotFound, base::kOmitEmpty},
      {"status", &T::Status, base::kOmitEmpty},
      {"reason", &T::Reason, base::kOmitEmpty},
      {"object", &T::Object, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<Scope>& Scope::JSONFields() {
  using T = Scope;
  static const base::FieldSet<T> fields{
      {"ok", &T::OK},
      {"target", &T::Target, base::kOmitEmpty},
      {"thisDevice", &T::ThisDevice, base::kOmitEmpty},
      {"signedOut", &T::SignedOut, base::kOmitEmpty},
      {"title", &T::Title, base::kOmitEmpty},
      {"sentence", &T::Sentence, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<View>& View::JSONFields() {
  using T = View;
  // "items" is written even without a value, as null, so the page can tell an unread list from an
  // empty one.
  static const base::FieldSet<T> fields{
      {"ok", &T::OK},
      {"title", &T::Title, base::kOmitEmpty},
      {"sentence", &T::Sentence, base::kOmitEmpty},
      {"signedOut", &T::SignedOut, base::kOmitEmpty},
      {"subject", &T::Subject},
      {"namespace", &T::Namespace},
      {"consoleUrl", &T::ConsoleURL},
      {"allNamespaces", &T::AllNamespaces, base::kOmitEmpty},
      {"items", &T::Items},
      {"cut", &T::Cut},
  };
  return fields;
}

namespace {

// The Outcome's members followed by more: the object's closing brace gives
// way to ,"key":value.
void append(std::string& object, std::string_view key, std::string_view value) {
  // REQUIRES an object with a member: {"ok":false} with "cut" and true becomes
  // {"ok":false,"cut":true}.
  object.pop_back();
  object += ',';
  object += '"';
  object += key;  // REQUIRES: a plain key with nothing to escape
  object += "\":";
  object += value;
  object += '}';
}

}  // namespace

std::string Encode(const Outcome& o) { return base::EncodeJSON(o); }

std::string Encode(const AccessReply& r) {
  std::string out = Encode(r.Answer);
  if (r.Access) append(out, "access", base::EncodeJSON(*r.Access));
  return out;
}

std::string Encode(const ReviewReply& r) {
  std::string out = Encode(r.Answer);
  if (r.Review) append(out, "review", base::EncodeJSON(*r.Review));
  return out;
}

std::string Encode(const Rows& r) {
  std::string out = Encode(r.Answer);
  // The optional is always filled, so a refusal with no rows still carries [].
  append(out, "items", base::EncodeJSON(std::optional<std::vector<api::Object>>(r.Items)));
  append(out, "cut", r.Cut ? "true" : "false");
  return out;
}

std::string Encode(const Scope& s) { return base::EncodeJSON(s); }
std::string Encode(const View& v) { return base::EncodeJSON(v); }

Outcome refusal(std::string_view sentence) { return Outcome{.Refusal = std::string(sentence)}; }

}  // namespace qm::configs
