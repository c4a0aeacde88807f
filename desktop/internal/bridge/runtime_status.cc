/*
 * Folds the text of one status read into the fields the page shows. foldLocalRuntime hands the
 * same whole text to every reader, so they share no state, and order matters in one place: the
 * class must be settled before the context is read. The finding readers split the text into lines,
 * look for a fixed prefix and pass over other lines, so unknown text gives empty findings, not an
 * error. Line views borrow from the input; what the public functions return is copied into
 * strings.
 */
#include "desktop/internal/bridge/runtime_status.h"

#include <algorithm>
#include <cctype>

#include "base/gotext/quote.h"
#include "base/gotext/quoted_prefix.h"
#include "base/gotext/space.h"

namespace qm::bridge {

namespace {

constexpr std::string_view kFix = " (fix: ";
constexpr std::string_view kContextNamed = "Docker's current context is ";
constexpr std::string_view kContextMisses = ", so docker commands do not reach this runtime";

// Gives at least one element: empty input yields one empty line, and "a\n" yields "a" and "". The
// views point into out, so they must not outlive it.
std::vector<std::string_view> splitLines(std::string_view out) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t nl = out.find('\n');
    lines.push_back(out.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    out.remove_prefix(nl + 1);
  }
}

// When stop is absent, find gives npos and substr returns all of s, so a line without a remark or
// fix is kept whole.
std::string_view upTo(std::string_view s, std::string_view stop) {
  return s.substr(0, s.find(stop));
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(std::string_view s, std::string_view word) {
  return s.find(word) != std::string_view::npos;
}

// A drive root as Windows writes it: a letter, ":" and "\".
bool driveRoot(std::string_view s) {
  return s.size() == 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
         s[2] == '\\';
}

// The named shape: the quoted name, then the fixed ending and its fix.
std::optional<dockerContextOffer> namedContext(std::string_view rest) {
  if (!rest.starts_with(kContextNamed)) return std::nullopt;
  rest.remove_prefix(kContextNamed.size());
  base::Expected<std::string_view> quoted = base::QuotedPrefix(rest);
  if (!quoted || !quoted->starts_with('"')) return std::nullopt;
  const std::string_view after = rest.substr(quoted->size());
  // The fix must follow at once. Without it the line falls back to the plain sentence in
  // dockerContextProblem and carries no name.
  if (!after.starts_with(std::string(kContextMisses) + std::string(kFix))) return std::nullopt;
  base::Expected<std::string> name = base::Unquote(*quoted);
  if (!name) return std::nullopt;
  // The sentence keeps the name quoted as printed, while name holds the unquoted text.
  return dockerContextOffer{
      .sentence =
          std::string(kContextNamed) + std::string(*quoted) + std::string(kContextMisses) + ".",
      .name = std::move(*name),
  };
}

}  // namespace

std::string firstLine(std::string_view out) {
  for (std::string_view line : splitLines(out)) {
    const std::string_view t = base::TrimSpace(line);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

std::string otherDockerRuntime(std::string_view out) {
  constexpr std::string_view kExisting = "Existing: ";
  for (std::string_view line : splitLines(out)) {
    std::string_view t = base::TrimSpace(line);
    if (!t.starts_with(kExisting)) continue;
    t.remove_prefix(kExisting.size());
    // The first match ends the search, even when nothing is left of the name.
    return std::string(base::TrimSpace(upTo(t, " (")));
  }
  return {};
}

std::vector<std::string> dockerRepairProblems(std::string_view out) {
  constexpr std::string_view kRepair = "Repair: ";
  std::vector<std::string> problems;
  for (std::string_view line : splitLines(out)) {
    std::string_view t = base::TrimSpace(line);
    if (!t.starts_with(kRepair)) continue;
    t.remove_prefix(kRepair.size());
    // "Repair:   (fix: nothing)" leaves "  (fix: nothing)" after the prefix; cutting at " (fix: "
    // leaves one space, which trims to empty, so the line is dropped.
    const std::string_view problem = base::TrimSpace(upTo(t, kFix));
    if (!problem.empty()) problems.push_back(std::string(problem) + ".");
  }
  return problems;
}

dockerContextOffer dockerContextProblem(std::string_view out) {
  constexpr std::string_view kContext = "Context: ";
  for (std::string_view line : splitLines(out)) {
    std::string_view t = base::TrimSpace(line);
    if (!t.starts_with(kContext)) continue;
    t.remove_prefix(kContext.size());
    if (std::optional<dockerContextOffer> named = namedContext(t)) return std::move(*named);
    const std::string_view sentence = base::TrimSpace(upTo(t, kFix));
    if (!sentence.empty()) return {.sentence = std::string(sentence) + "."};
  }
  return {};
}

qm::RuntimeReach runtimeReach(std::string_view out) {
  constexpr std::string_view kShared = "Shared folders: ";
  const std::vector<std::string_view> lines = splitLines(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Tested on the untrimmed line, unlike the other prefixes: indentation marks the drive rows,
    // so an indented line can't be the heading.
    if (!lines[i].starts_with(kShared)) continue;
    const std::string_view rest = lines[i].substr(kShared.size());
    if (rest.empty() || rest.starts_with("none")) continue;
    qm::RuntimeReach reach{.Printed = true, .Sentence = std::string(base::TrimSpace(rest))};
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (!lines[j].starts_with("  ")) break;
      const std::string_view t = base::TrimSpace(lines[j]);
      const std::size_t gap = t.find("  ");
      if (gap == std::string_view::npos || !driveRoot(t.substr(0, gap))) break;
      reach.Drives.push_back({.Drive = std::string(t.substr(0, gap)),
                              .Path = std::string(base::TrimSpace(t.substr(gap + 2)))});
    }
    return reach;
  }
  return {};
}

localRuntimeFold foldLocalRuntime(const qm::Result& r) {
  localRuntimeFold f;
  if (!r.OK()) return f;
  const std::string_view out = r.Output;
  if (std::string line = firstLine(out); !line.empty()) f.summary = std::move(line);
  const std::string lower = asciiLower(f.summary);
  // Tested before the transitive words, so a summary holding both kinds counts as running.
  if (contains(lower, "ready") || contains(lower, "running")) {
    f.cls = "running";
  } else if (contains(lower, "starting") || contains(lower, "provisioning") ||
             contains(lower, "pending")) {
    f.cls = "transitive";
  }
  f.other = otherDockerRuntime(out);
  f.repair = dockerRepairProblems(out);
  if (f.cls == "running") f.context = dockerContextProblem(out);
  f.reach = runtimeReach(out);
  return f;
}

}  // namespace qm::bridge
