/*
 * Keeps the built-in flags in one table and derives the startup view from it. Two small builders
 * fill in what the flags of a tier share, Declarations lists the results, and startupDeclarations
 * filters that list, so a new flag needs an entry in the table alone.
 */
#include "internal/featureflag/declarations.h"

namespace qm::featureflag {
namespace {

// Startup flags are booleans that are off by default; owner, purpose and release stay empty.
Declaration Startup(std::string key) {
  Declaration d;
  d.Key = std::move(key);
  d.Tier = Tier::kStartup;
  d.Type = "bool";
  d.Default = Value::Bool(false);
  return d;
}

// Owner, purpose and release are all strings, so swapping two of them still compiles; keep to this
// order.
Declaration RuleFlag(std::string key, bool default_value, std::string owner, std::string purpose,
                     std::string release, bool unscoped_rules_only = false) {
  Declaration d;
  d.Key = std::move(key);
  d.Tier = Tier::kRule;
  d.Type = "bool";
  d.Default = Value::Bool(default_value);
  d.Owner = std::move(owner);
  d.Purpose = std::move(purpose);
  d.Release = std::move(release);
  d.UnscopedRulesOnly = unscoped_rules_only;
  return d;
}

}  // namespace

// Any tier other than kRule reads as "startup", so a new tier needs its own branch here.
std::string_view TierName(Tier tier) { return tier == Tier::kRule ? "rule" : "startup"; }

// The table is built anew on each call, and its order carries over into StartupFlags::keys.
std::vector<Declaration> Declarations() {
  return {
      Startup("workflows"),
      Startup("provider.dockertest"),
      Startup("provider.dockertestorigin"),
      Startup("provider.lima"),
      Startup("provider.wsl2"),
      Startup("delivery.cloud-push"),
      RuleFlag("sharing.enabled", false, "sharing", "Offer Share in the apps", "1.1.1"),
      RuleFlag("agent-sessions.visible", false, "agent-sessions", "Show agent sessions", "0.54.0"),
      RuleFlag("desktop.terminals-route", true, "desktop", "Show the Terminals route", "0.54.0"),
      RuleFlag("desktop.files-route", true, "desktop", "Show the Files route", "0.54.0"),
      RuleFlag("desktop.local-terminals-route", true, "desktop",
               "Show this computer's terminal sessions", "0.54.4"),
      RuleFlag("terminal-projects.visible", false, "terminal", "Show the Projects route", "0.55.0"),
      RuleFlag("onboarding.docker-screen", false, "onboarding", "Show the Docker welcome screen",
               "0.54.0"),
      RuleFlag("onboarding.workstation-screen", true, "onboarding",
               "Show the workstation welcome screen", "0.54.0"),
      RuleFlag("serviceaccount.static-tokens", false, "serviceaccount",
               "Allow static service-account tokens", "0.55.0"),
      RuleFlag("credentials.cloudsmith-federation", false, "credentials",
               "Allow new Cloudsmith federation providers and Integrations", "0.55.4"),
      RuleFlag("file-relay", true, "files", "Serve workstation files through the control plane",
               "0.55.0"),
      RuleFlag("egress.box-proof", false, "egress", "Allow Integrations to opt into box proof",
               "0.55.5"),
      RuleFlag("egress.audit", true, "egress", "Admit the audit egress posture", "0.55.0"),
      RuleFlag("terminal-relay", true, "terminal", "Open terminal sessions in the web console",
               "0.55.0"),
      RuleFlag("workload-identity", true, "workload-identity",
               "Let a workstation act as itself at this control plane", "0.55.3",
               /*unscoped_rules_only=*/true),
  };
}

// The vector keeps the declaration order, which the unordered map cannot. Keys must be unique: a
// repeated one would be listed twice but keep only its last default.
StartupFlags startupDeclarations() {
  StartupFlags out;
  for (const Declaration& d : Declarations()) {
    if (d.Tier != Tier::kStartup) continue;
    out.keys.push_back(d.Key);
    out.defaults[d.Key] = d.Default.IsTrue();
  }
  return out;
}

// Turns "delivery.cloud-push" into "delivery_cloud_push". The mapping cannot be reversed: "a.b"
// and "a-b" both give "a_b", so two startup keys must not differ only in these characters.
std::string StartupFlagName(std::string_view key) {
  std::string out(key);
  for (char& c : out) {
    if (c == '.' || c == '-') c = '_';
  }
  return out;
}

}  // namespace qm::featureflag
