/*
 * Turns environment variables into candidate base folders and returns the first that passes a
 * check. RelocationBase joins the two halves: RelocationBases lists the candidates, and pickBase
 * tries them in that order with CheckBase. The variables are read anew on each call. WindowsRunDir
 * stands apart and only builds a name, without any check.
 */
#include "internal/sockpath/privatedir/relocation.h"

#include <cstdlib>

#include "internal/sockpath/privatedir/judge.h"

namespace qm::privatedir {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::optional<std::string> userCacheDir() {
  if (std::string cache = env("XDG_CACHE_HOME"); cache.starts_with('/')) return cache;
  // HOME is not tested for a leading slash; a relative one gives a candidate that CheckBase
  // refuses.
  if (std::string home = env("HOME"); !home.empty()) return home + "/.cache";
  return std::nullopt;
}

std::vector<std::string> RelocationBases() {
  std::vector<std::string> bases;
  if (std::string runtime = env("XDG_RUNTIME_DIR"); !runtime.empty()) bases.push_back(runtime);
  if (std::optional<std::string> cache = userCacheDir()) bases.push_back(*cache);
  return bases;
}

base::Expected<std::string> pickBase(
    const std::vector<std::string>& candidates,
    const std::function<base::Expected<>(std::string_view)>& check) {
  constexpr std::string_view kNone = "no directory only you can write to was found: ";
  if (candidates.empty()) {
    return base::Fail(std::string(kNone) +
                      "$XDG_RUNTIME_DIR is not set and there is no cache directory");
  }
  std::string reasons;
  for (const std::string& dir : candidates) {
    base::Expected<> judged = check(dir);
    // Returned as spelled in the candidate list, not cleaned, and later candidates are not judged.
    if (judged) return dir;
    // The separator goes in only before the second and later refusals.
    if (!reasons.empty()) reasons += "; ";
    reasons += judged.error().Text();
  }
  return base::Fail(std::string(kNone) + reasons);
}

base::Expected<std::string> RelocationBase() {
  return pickBase(RelocationBases(), [](std::string_view dir) { return CheckBase(dir); });
}

std::string WindowsRunDir() {
  std::string dir = env("LOCALAPPDATA");
  if (dir.empty()) return "";
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir + "\\Quarrymint\\run";
}

}  // namespace qm::privatedir
