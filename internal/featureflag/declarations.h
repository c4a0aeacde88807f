// The product's feature flags as this program knows them.
//
// Every flag is declared here with its type and built-in default. Only flags
// of the "rule" tier can be set by a control plane's flag document; "startup"
// flags are fixed when a program starts and are never read from one.
//
//   for (const featureflag::Declaration& d : featureflag::Declarations()) {
//     if (d.Tier == featureflag::Tier::kRule) ...
//   }
//
// Thread-safety: Declarations() answers a fresh copy; call it from any thread.
#ifndef INTERNAL_FEATUREFLAG_DECLARATIONS_H_
#define INTERNAL_FEATUREFLAG_DECLARATIONS_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/featureflag/value.h"

namespace qm::featureflag {

enum class Tier { kStartup, kRule };
// "startup" or "rule".
std::string_view TierName(Tier tier);

// A flag's declared type: "bool", "int" or "string". Kept as text because a
// caller may declare a type this program does not know, which then suits no
// value at all.
using ValueType = std::string;

struct Declaration {
  std::string Key;
  featureflag::Tier Tier = featureflag::Tier::kStartup;
  ValueType Type;
  Value Default;
  std::string Owner;
  std::string Purpose;
  std::string Release;
  std::string Ceiling;
  bool UnscopedRulesOnly = false;
};

// The 21 built-in declarations, in their fixed order.
std::vector<Declaration> Declarations();

// The keys of the startup-tier flags in declaration order, and each one's
// boolean default.
struct StartupFlags {
  std::vector<std::string> keys;
  std::unordered_map<std::string, bool> defaults;
};
StartupFlags startupDeclarations();

// The name a startup flag goes by where only letters, digits and "_" may be
// used: "." and "-" become "_" ("provider.wsl2" -> "provider_wsl2").
std::string StartupFlagName(std::string_view key);

}  // namespace qm::featureflag

#endif  // INTERNAL_FEATUREFLAG_DECLARATIONS_H_
