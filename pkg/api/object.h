// The daemon's generic resource: Object with its ObjectMeta, and the
// operations every reader of one needs.
//
// An object's `spec` and `status` are generic maps, read by key with the
// lenient readers of base/json/read.h, never typed:
//
//   qm::api::Object ws;
//   if (auto err = qm::api::DecodeObject(body, &ws); !err) return Fail("read", err.error());
//   std::string phase = base::GetString(ws.Status, "phase");  // "" when absent or not a string
//   bool running = base::GetBool(ws.Spec, "running");
//
// Numbers inside `spec` and `status` keep their exact value: integers stay
// 64-bit integers (and an integer too long even for that keeps its digits as
// text), so an object read, edited and written back whole changes nothing it
// did not mean to. A "FeatureFlag" keeps every number as the text it was
// written with, because flag values are judged by how they were written.
// Write objects with base::EncodeJSON (base/json/record.h), never with
// nlohmann's dump(), which cannot write numbers kept as text.
//
// A `spec` or `status` that is not a JSON object counts as absent (null), so
// code that edits `spec` may index it without checking its type first.
//
// Thread-safety: value types; a const value may be read from any thread.
#ifndef PKG_API_OBJECT_H_
#define PKG_API_OBJECT_H_

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/gotext/rfc3339.h"
#include "base/json/fwd.h"

namespace qm::api {

struct OwnerReference {
  std::string APIVersion{};
  std::string Kind{};
  std::string Name{};
  std::string UID{};
  std::optional<bool> Controller{};
  std::string Origin{};

  bool operator==(const OwnerReference&) const = default;
  static const base::FieldSet<OwnerReference>& JSONFields();
};

struct ObjectMeta {
  std::string Name{};
  std::string Namespace{};
  std::string UID{};
  std::string ResourceVersion{};
  std::int64_t Generation = 0;
  std::optional<base::NanoTime> CreationTimestamp{};
  std::optional<base::NanoTime> DeletionTimestamp{};
  std::map<std::string, std::string> Labels{};
  std::map<std::string, std::string> Annotations{};
  std::vector<std::string> Finalizers{};
  std::vector<OwnerReference> OwnerReferences{};
  // The control plane the object lives at; empty means this device ("self").
  std::string Origin{};
  // Set and read inside the process only; JSON never carries it.
  std::uint64_t OriginRegistration = 0;
  std::vector<std::string> Origins{};

  bool operator==(const ObjectMeta&) const = default;
  static const base::FieldSet<ObjectMeta>& JSONFields();
};

// An in-memory value, never encoded.
struct GroupVersionKind {
  std::string Group{};
  std::string Version{};
  std::string Kind{};

  // group "/" version, or the version alone when the group is empty.
  std::string APIVersion() const;
  bool Empty() const { return Group.empty() && Version.empty() && Kind.empty(); }

  bool operator==(const GroupVersionKind&) const = default;
};

struct Object {
  // Group and version, as "core.<domain>/v1".
  std::string APIVersion{};
  std::string Kind{};
  ObjectMeta Metadata{};
  // JSON objects, or null when absent.
  nlohmann::json Spec{};
  nlohmann::json Status{};

  GroupVersionKind GVK() const;

  bool operator==(const Object&) const = default;
};

// Splits an apiVersion at its first "/": ("", "v1") for "v1", ("a", "b/c")
// for "a/b/c".
std::pair<std::string, std::string> ParseGroupVersion(std::string_view api_version);

// Decodes data, which must hold exactly one JSON document (white space
// around it is fine), into *o. Keys match field names regardless of case;
// keys Object does not define are ignored. Errors are the reader's own:
// malformed JSON, data after the document, a field of the wrong type. After
// an error *o may be partly filled and must not be used.
// REQUIRES: o != nullptr.
base::Expected<> DecodeObject(std::string_view data, Object* o);

// A new, independent object: o written as JSON and read back, so `spec` and
// `status` come out in the form DecodeObject gives them, with
// OriginRegistration (which JSON does not carry) copied over. An absent
// object gives an absent copy.
Object DeepCopy(const Object& o);
std::optional<Object> DeepCopy(const Object* o);
// A copy that shares nothing with meta.
ObjectMeta DeepCopy(const ObjectMeta& meta);

// The uid of the object a grant is bound to: the annotation
// <domain>/grant-target-uid when it is not empty, else the uid of the first
// owner reference that has one, else "".
std::string GrantTargetBoundUID(const ObjectMeta& meta);

}  // namespace qm::api

namespace base {

class DecodeContext;
template <class T>
struct JSONCodec;

// Objects decode through this codec wherever they sit (a list's items, a
// watch frame), so that the number rules above hold for every one of them.
template <>
struct JSONCodec<qm::api::Object> {
  static Expected<> Decode(const nlohmann::json& v, qm::api::Object& out, DecodeContext& ctx);
  static nlohmann::json Encode(const qm::api::Object& v);
  static void Write(const qm::api::Object& v, std::string& out);
  static bool IsEmpty(const qm::api::Object&) { return false; }
};

}  // namespace base

#endif  // PKG_API_OBJECT_H_
