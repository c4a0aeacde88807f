/*
 * Reads, cleans and queries environment lists in which a later entry for a key overrides an
 * earlier one. MergeEnv only appends and leaves the choice of winners to DedupEnv, while EnvValue
 * finds the same winner by searching from the back.
 */
#include "base/process/environment.h"

#include <unordered_set>
#include <utility>

extern char** environ;

namespace base {

namespace {

// The key of a "KEY=value" entry; the whole entry when it has no "=".
std::string_view KeyOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  // environ itself may be null, for instance after clearenv(), which gives an empty list.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string> DedupEnv(std::vector<std::string> env) {
  // These views point into env's strings, so no entry may be moved until the marking loop is done.
  std::unordered_set<std::string_view> seen;
  std::vector<bool> keep(env.size(), false);
  // Walking backwards makes the first sighting of a key its last entry: for A=1, B=2, A=3 it marks
  // A=3 and B=2, then refuses A=1. The forward loop below restores the order.
  for (std::size_t i = env.size(); i-- > 0;) {
    const std::string_view entry = env[i];
    if (entry.empty()) continue;
    // Entries without "=" are not ours to judge; execve passes them on.
    if (entry.find('=') == std::string_view::npos || seen.insert(KeyOf(entry)).second) {
      keep[i] = true;
    }
  }
  std::vector<std::string> out;
  out.reserve(env.size());
  for (std::size_t i = 0; i < env.size(); ++i) {
    if (keep[i]) out.push_back(std::move(env[i]));
  }
  return out;
}

std::vector<std::string> MergeEnv(std::vector<std::string> env,
                                  std::span<const std::string> overrides) {
  env.insert(env.end(), overrides.begin(), overrides.end());
  return DedupEnv(std::move(env));
}

std::optional<std::string> EnvValue(std::span<const std::string> env, std::string_view key) {
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    const std::string_view entry = *it;
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos && entry.substr(0, eq) == key) {
      return std::string(entry.substr(eq + 1));
    }
  }
  return std::nullopt;
}

}  // namespace base
