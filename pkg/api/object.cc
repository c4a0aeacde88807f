#include "pkg/api/object.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/number.h"
#include "base/json/parse.h"
#include "base/json/record.h"
#include "pkg/api/domain.h"
#include "pkg/api/time.h"

namespace qm::api {
namespace {

using nlohmann::json;

const base::FieldSet<Object>& ObjectFields() {
  static const base::FieldSet<Object> fields{
      {"apiVersion", &Object::APIVersion, base::kOmitEmpty},
      {"kind", &Object::Kind, base::kOmitEmpty},
      {"metadata", &Object::Metadata},
      {"spec", &Object::Spec, base::kOmitEmpty},
      {"status", &Object::Status, base::kOmitEmpty},
  };
  return fields;
}

// The fields decoded before `spec` and `status`, which are taken from the
// document apart (see JSONCodec<Object>::Decode).
const base::FieldSet<Object>& ObjectHeadFields() {
  static const base::FieldSet<Object> fields{
      {"apiVersion", &Object::APIVersion, base::kOmitEmpty},
      {"kind", &Object::Kind, base::kOmitEmpty},
      {"metadata", &Object::Metadata},
  };
  return fields;
}

// The top-level kind alone, read before the whole object so that a kind of
// the wrong type is reported as such.
struct KindOnly {
  std::string Kind;
  static const base::FieldSet<KindOnly>& JSONFields() {
    static const base::FieldSet<KindOnly> fields{{"kind", &KindOnly::Kind}};
    return fields;
  }
};

bool IsIntegerLiteral(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Integers become int64 or uint64 exactly; an integer literal too long for
// both keeps its text, since any double would change it. Fractions and
// exponents become doubles.
void KeepExact(json& v) {
  if (v.is_structured()) {
    for (json& item : v) KeepExact(item);
    return;
  }
  if (!base::IsNumberText(v)) return;  // already native: exact as it stands
  if (auto i = base::ExactInt64(v)) {
    v = *i;
  } else if (auto u = base::ExactUint64(v)) {
    v = *u;
  } else if (!IsIntegerLiteral(base::NumberText(v).value_or(""))) {
    v = base::ConvertNumber(v, base::Numbers::kNative);
  }
}

// The value of `spec` or `status` as an Object holds it; taken from raw
// rather than copied when take is set (raw then belongs to a document that
// is thrown away after decoding).
json MapValue(const json& raw, bool numbers_as_text, bool take) {
  if (!raw.is_object()) return nullptr;
  json out = take ? std::move(const_cast<json&>(raw)) : raw;
  if (numbers_as_text) {
    base::ConvertNumbers(out, base::Numbers::kText);
  } else {
    KeepExact(out);
  }
  return out;
}

[[noreturn]] void Die(const char* what, const base::Error& err) {
  std::fprintf(stderr, "api: deep copy %s: %s\n", what, err.Text().c_str());
  std::abort();
}

}  // namespace

const base::FieldSet<OwnerReference>& OwnerReference::JSONFields() {
  static const base::FieldSet<OwnerReference> fields{
      {"apiVersion", &OwnerReference::APIVersion},
      {"kind", &OwnerReference::Kind},
      {"name", &OwnerReference::Name},
      {"uid", &OwnerReference::UID},
      {"controller", &OwnerReference::Controller, base::kOmitEmpty},
      {"origin", &OwnerReference::Origin, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<ObjectMeta>& ObjectMeta::JSONFields() {
  static const base::FieldSet<ObjectMeta> fields{
      {"name", &ObjectMeta::Name, base::kOmitEmpty},
      {"namespace", &ObjectMeta::Namespace, base::kOmitEmpty},
      {"uid", &ObjectMeta::UID, base::kOmitEmpty},
      {"resourceVersion", &ObjectMeta::ResourceVersion, base::kOmitEmpty},
      {"generation", &ObjectMeta::Generation, base::kOmitEmpty},
      {"creationTimestamp", &ObjectMeta::CreationTimestamp, base::kOmitEmpty},
      {"deletionTimestamp", &ObjectMeta::DeletionTimestamp, base::kOmitEmpty},
      {"labels", &ObjectMeta::Labels, base::kOmitEmpty},
      {"annotations", &ObjectMeta::Annotations, base::kOmitEmpty},
      {"finalizers", &ObjectMeta::Finalizers, base::kOmitEmpty},
      {"ownerReferences", &ObjectMeta::OwnerReferences, base::kOmitEmpty},
      {"origin", &ObjectMeta::Origin, base::kOmitEmpty},
      {"origins", &ObjectMeta::Origins, base::kOmitEmpty},
  };
  return fields;
}

std::string GroupVersionKind::APIVersion() const {
  if (Group.empty()) return Version;
  return Group + "/" + Version;
}

GroupVersionKind Object::GVK() const {
  auto [group, version] = ParseGroupVersion(APIVersion);
  return {std::move(group), std::move(version), Kind};
}

std::pair<std::string, std::string> ParseGroupVersion(std::string_view api_version) {
  std::size_t slash = api_version.find('/');
  if (slash == std::string_view::npos) return {std::string(), std::string(api_version)};
  return {std::string(api_version.substr(0, slash)), std::string(api_version.substr(slash + 1))};
}

base::Expected<> DecodeObject(std::string_view data, Object* o) {
  // Numbers stay text until a field (or the kind) says what they are.
  auto doc = base::ParseJSON(data, {.numbers = base::Numbers::kText});
  if (!doc) return base::Fail(doc.error());
  KindOnly kind;
  if (auto read = base::DecodeValue(*doc, kind); !read) return read;
  return base::DecodeValue(*doc, *o);
}

Object DeepCopy(const Object& o) {
  // Writing cannot fail; reading back what was just written fails only if
  // an object was built in memory beyond what any document could hold.
  std::string text = base::EncodeJSON(o);
  Object copy;
  if (auto read = DecodeObject(text, &copy); !read) Die("unmarshal", read.error());
  copy.Metadata.OriginRegistration = o.Metadata.OriginRegistration;
  return copy;
}

std::optional<Object> DeepCopy(const Object* o) {
  if (o == nullptr) return std::nullopt;
  return DeepCopy(*o);
}

// Every member is a value (strings, maps, vectors, optionals), so a plain
// copy shares nothing with the source.
ObjectMeta DeepCopy(const ObjectMeta& meta) { return meta; }

std::string GrantTargetBoundUID(const ObjectMeta& meta) {
  auto it = meta.Annotations.find(DomainKey("grant-target-uid"));
  if (it != meta.Annotations.end() && !it->second.empty()) return it->second;
  for (const OwnerReference& ref : meta.OwnerReferences) {
    if (!ref.UID.empty()) return ref.UID;
  }
  return "";
}

}  // namespace qm::api

namespace base {

Expected<> JSONCodec<qm::api::Object>::Decode(const nlohmann::json& v, qm::api::Object& out,
                                              DecodeContext& ctx) {
  // `spec` and `status` are most of an object: they are read once, below,
  // in the number form the kind needs. Only a strict decode, which must
  // know them as fields, goes through the whole field list first.
  const base::FieldSet<qm::api::Object>& fields =
      ctx.options().refuse_unknown ? qm::api::ObjectFields() : qm::api::ObjectHeadFields();
  if (auto decoded = fields.Decode(v, out, ctx); !decoded) return decoded;
  if (!v.is_object()) return {};  // null leaves the object as it was
  const bool numbers_as_text = out.Kind == "FeatureFlag";
  const bool take = ctx.document_owned();
  if (const nlohmann::json* spec = json_internal::FindField(v, "spec")) {
    out.Spec = qm::api::MapValue(*spec, numbers_as_text, take);
  }
  if (const nlohmann::json* status = json_internal::FindField(v, "status")) {
    out.Status = qm::api::MapValue(*status, numbers_as_text, take);
  }
  return {};
}

nlohmann::json JSONCodec<qm::api::Object>::Encode(const qm::api::Object& v) {
  return qm::api::ObjectFields().Encode(v);
}

void JSONCodec<qm::api::Object>::Write(const qm::api::Object& v, std::string& out) {
  qm::api::ObjectFields().Write(v, out);
}

}  // namespace base
