#include "internal/nodesettings/settings.h"

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/gotext/quote.h"
#include "base/gotext/space.h"
#include "base/json/parse.h"
#include "internal/heldfile/heldfile.h"

namespace qm::nodesettings {
namespace {

using Switches = std::map<std::string, bool, std::less<>>;

// "settings file unusable: <detail>", matching ErrCorrupt.
base::Error corrupt(const std::string& detail) {
  return base::Error(ErrCorrupt.Sentence() + ": " + detail).Also(ErrCorrupt);
}
base::Error corrupt(const std::string& detail, base::Error cause) {
  return base::Error(ErrCorrupt.Sentence() + ": " + detail, std::move(cause)).Also(ErrCorrupt);
}

base::Expected<Switches> read(const std::string& home) {
  const std::string path = Path(home);
  base::Expected<std::string> bytes = heldfile::ReadFile(path);
  if (!bytes) {
    if (bytes.error().Errno() == ENOENT) return Switches{};
    // The read error names the path itself; keep it whole so its errno
    // survives for callers that look.
    return base::Fail(corrupt("read " + path, bytes.error()));
  }
  if (base::TrimSpace(*bytes).empty()) return base::Fail(corrupt(path + " is empty"));

  // An ordered document, so that of several bad members the first one in the
  // file is reported, the same one on every run.
  const nlohmann::ordered_json doc = base::ParseOrderedJSON(*bytes).value_or(nullptr);
  if (!doc.is_object()) {
    return base::Fail(corrupt(path + " is not a JSON object of booleans"));
  }

  Switches set;
  for (const auto& [key, value] : doc.items()) {
    if (IsRetired(key)) continue;
    if (Lookup(key).Key.empty()) return base::Fail(corrupt(path, UnknownKeyError(key)));
    // Only the literals: "true" in quotes, 1 or null are mistakes someone
    // should hear about, not switches to guess at.
    if (!value.is_boolean()) {
      return base::Fail(corrupt(path + ": " + base::Quote(key) + " must be true or false"));
    }
    set[key] = value.get<bool>();
  }
  return set;
}

}  // namespace

bool Settings::Bool(std::string_view key) const {
  if (auto it = set_.find(key); it != set_.end()) return it->second;
  return Lookup(key).Default;
}

bool Settings::FromFile(std::string_view key) const { return set_.find(key) != set_.end(); }

std::string Path(const std::string& home) {
  return (std::filesystem::path(home) / "node-settings.json").lexically_normal().string();
}

base::Expected<Settings> Load(const std::string& home) {
  base::Expected<Switches> set = read(home);
  if (!set) return base::Fail(set.error());
  return Settings(std::move(*set));
}

}  // namespace qm::nodesettings
