/*
 * Turns a JSON document into a VMConfig, and picks the MAC addresses of its network cards from the
 * result. Each member is looked up through an ObjectReader, converted by a small typed reader and
 * stored by the required or optional helper. The first failure ends decoding and comes back as an
 * error that names the member by its full path, such as "mounts[0].tag". Members with unknown
 * names are ignored.
 */
#include "vmhelper/common/config.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json/parse.h"

namespace vz {
namespace {

using nlohmann::json;

// Reads the members of one object; path names it in errors ("" for the top,
// "nics[1]" for an element).
class ObjectReader {
 public:
  // Only a reference to the object is kept, so the parsed document must outlive the reader. The
  // path is owned.
  ObjectReader(const json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // With path "nics[1]" and key "macAddress" this gives "nics[1].macAddress"; at the top level the
  // key stands alone.
  std::string name(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  // The member, or nullptr when absent or null.
  const json* find(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  // An explicit null counts as missing, since find treats both alike.
  base::Expected<const json*> required(std::string_view key) const {
    const json* v = find(key);
    if (v == nullptr) return base::Fail(fmt::format("\"{}\" is missing", name(key)));
    return v;
  }

  base::Error typeError(std::string_view key, std::string_view type) const {
    return base::Error(fmt::format("\"{}\" must be {}", name(key), type));
  }

 private:
  const json& object_;
  std::string path_;
};

// Converts without wrapping or truncating: the value is compared with the limits of T in its
// stored 64-bit form and cast only afterwards. For a 32-bit unsigned T, 4294967295 passes while
// 4294967296 and -1 are out of range. A number stored as floating point, such as 4.0, fails the
// type check instead.
template <class T>
base::Expected<T> integer(const ObjectReader& r, std::string_view key, const json& v,
                          std::string_view type) {
  if (!v.is_number_integer()) return base::Fail(r.typeError(key, type));
  bool fits;
  // The JSON library stores unsigned and signed integers separately, so each is read in its own
  // form; a large unsigned value read as signed would turn negative.
  if (v.is_number_unsigned()) {
    fits = v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  } else {
    auto n = v.get<std::int64_t>();
    // The upper bound is compared as unsigned because the maximum of a 64-bit unsigned T does not
    // fit in a signed one. The n < 0 test keeps negative values out of that cast.
    fits = n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
           (n < 0 || static_cast<std::uint64_t>(n) <=
                         static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
  }
  if (!fits) {
    return base::Fail(fmt::format("\"{}\" is out of range for {}", r.name(key), type));
  }
  return v.is_number_unsigned() ? static_cast<T>(v.get<std::uint64_t>())
                                : static_cast<T>(v.get<std::int64_t>());
}

// These phrases have to read well after both "must be" and "is out of range for".
constexpr std::string_view kInt64 = "a signed 64-bit integer";
constexpr std::string_view kUint64 = "an unsigned 64-bit integer";
constexpr std::string_view kUint32 = "an unsigned 32-bit integer";

base::Expected<std::string> string(const ObjectReader& r, std::string_view key, const json& v) {
  if (!v.is_string()) return base::Fail(r.typeError(key, "a string"));
  return v.get<std::string>();
}

// Optional fields: left unset when absent or null.
template <class T, class Read>
base::Expected<> optional(const ObjectReader& r, std::string_view key, std::optional<T>& out,
                          Read read) {
  const json* v = r.find(key);
  if (v == nullptr) return {};
  base::Expected<T> got = read(*v);
  if (!got) return base::Fail(got.error());
  // Assigned only after a successful read, so a failure leaves the field as it was.
  out = std::move(*got);
  return {};
}

// Like optional, except that an absent or null member is an error. The read callback gets the
// value alone, so it has to capture whatever it needs to name the member in its own errors.
template <class T, class Read>
base::Expected<> required(const ObjectReader& r, std::string_view key, T& out, Read read) {
  auto v = r.required(key);
  if (!v) return base::Fail(v.error());
  base::Expected<T> got = read(**v);
  if (!got) return base::Fail(got.error());
  out = std::move(*got);
  return {};
}

// An array whose elements are read by readItem(element, "key[i]").
template <class T, class ReadItem>
base::Expected<std::vector<T>> array(const ObjectReader& r, std::string_view key, const json& v,
                                     ReadItem readItem) {
  if (!v.is_array()) return base::Fail(r.typeError(key, "a list"));
  std::vector<T> out;
  // An empty list yields an empty vector, which in an optional field stays distinct from an absent
  // member.
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    base::Expected<T> item = readItem(v[i], fmt::format("{}[{}]", r.name(key), i));
    if (!item) return base::Fail(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// Chains reads: the first failure wins.
#define VZ_TRY(expr)                                  \
  if (base::Expected<> ok_ = (expr); !ok_) {          \
    return base::Fail(ok_.error());                   \
  }

// Takes the element's full name ready-made, as array builds it, for example "changesSkip[2]".
base::Expected<std::string> stringElement(const json& item, const std::string& name) {
  if (!item.is_string()) return base::Fail(fmt::format("\"{}\" must be a string", name));
  return item.get<std::string>();
}

// Checks the type before a reader exists, so member lookups always run on an object. The reader
// returned refers to v.
base::Expected<ObjectReader> object(const json& v, const std::string& path) {
  if (!v.is_object()) return base::Fail(fmt::format("\"{}\" must be an object", path));
  return ObjectReader(v, path);
}

base::Expected<NICConfig> decodeNIC(const json& v, const std::string& path) {
  auto r = object(v, path);
  if (!r) return base::Fail(r.error());
  NICConfig nic;
  VZ_TRY(required(*r, "macAddress", nic.macAddress,
                  [&](const json& x) { return string(*r, "macAddress", x); }));
  return nic;
}

base::Expected<MountConfig> decodeMount(const json& v, const std::string& path) {
  auto r = object(v, path);
  if (!r) return base::Fail(r.error());
  MountConfig m;
  // Pairs each key with the field it fills, so the three strings share one read; they are checked
  // in this order.
  for (auto [key, field] : {std::pair{"tag", &m.tag}, std::pair{"path", &m.path},
                            std::pair{"guestPath", &m.guestPath}}) {
    VZ_TRY(required(*r, key, *field, [&](const json& x) { return string(*r, key, x); }));
  }
  VZ_TRY(required(*r, "readOnly", m.readOnly, [&](const json& x) -> base::Expected<bool> {
    if (!x.is_boolean()) return base::Fail(r->typeError("readOnly", "true or false"));
    return x.get<bool>();
  }));
  return m;
}

base::Expected<NetworkConfig> decodeNetwork(const json& v, const std::string& path) {
  auto r = object(v, path);
  if (!r) return base::Fail(r.error());
  NetworkConfig n;
  VZ_TRY(required(*r, "argv", n.argv, [&](const json& x) {
    return array<std::string>(*r, "argv", x, stringElement);
  }));
  return n;
}

}  // namespace

// Judges presence, type and integer range only, not whether a value makes sense for a machine.
// Members are read in the order below, so with several mistakes the one read first is reported,
// wherever it stands in the text.
base::Expected<VMConfig> DecodeVMConfig(std::string_view text) {
  auto doc = base::ParseJSON(text);
  if (!doc) return base::Fail(doc.error());
  if (!doc->is_object()) return base::Fail("the document is not a JSON object");
  ObjectReader r(*doc, "");
  VMConfig c;
  auto str = [&](std::string_view key) {
    // The key is captured by value because the returned reader runs after str has returned; r
    // lives until the end of decoding and can be held by reference.
    return [&r, key](const json& x) { return string(r, key, x); };
  };
  auto u32 = [&](std::string_view key) {
    return [&r, key](const json& x) { return integer<std::uint32_t>(r, key, x, kUint32); };
  };
  VZ_TRY(required(r, "cpus", c.cpus,
                  [&](const json& x) { return integer<std::int64_t>(r, "cpus", x, kInt64); }));
  VZ_TRY(required(r, "memoryMiB", c.memoryMiB, [&](const json& x) {
    return integer<std::uint64_t>(r, "memoryMiB", x, kUint64);
  }));
  VZ_TRY(required(r, "disk", c.disk, str("disk")));
  VZ_TRY(optional(r, "seed", c.seed, str("seed")));
  VZ_TRY(optional(r, "macAddress", c.macAddress, str("macAddress")));
  VZ_TRY(optional(r, "nics", c.nics,
                  [&](const json& x) { return array<NICConfig>(r, "nics", x, decodeNIC); }));
  VZ_TRY(required(r, "controlSocket", c.controlSocket, str("controlSocket")));
  // A single object has no index, so its path is just the member's name and errors read
  // "network.argv".
  VZ_TRY(optional(r, "network", c.network,
                  [&](const json& x) { return decodeNetwork(x, "network"); }));
  VZ_TRY(optional(r, "capsuleVsockPort", c.capsuleVsockPort, u32("capsuleVsockPort")));
  VZ_TRY(optional(r, "clockPort", c.clockPort, u32("clockPort")));
  VZ_TRY(optional(r, "mounts", c.mounts,
                  [&](const json& x) { return array<MountConfig>(r, "mounts", x, decodeMount); }));
  VZ_TRY(optional(r, "changesPort", c.changesPort, u32("changesPort")));
  VZ_TRY(optional(r, "changesSkip", c.changesSkip, [&](const json& x) {
    return array<std::string>(r, "changesSkip", x, stringElement);
  }));
  VZ_TRY(optional(r, "balloonPort", c.balloonPort, u32("balloonPort")));
  VZ_TRY(optional(r, "vmm", c.vmm, str("vmm")));
  return c;
}

#undef VZ_TRY

// Without a network section the list is empty, whatever addresses are configured. Otherwise nics
// takes precedence over the single macAddress even when it is an empty list: nics [] with a
// macAddress set gives no entries.
std::vector<std::string> nicList(const VMConfig& cfg) {
  if (!cfg.network) return {};
  std::vector<std::string> macs;
  if (cfg.nics) {
    for (const NICConfig& nic : *cfg.nics) macs.push_back(nic.macAddress);
  } else if (cfg.macAddress) {
    macs.push_back(*cfg.macAddress);
  }
  return macs;
}

}  // namespace vz
