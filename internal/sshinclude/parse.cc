// Reading the lines of an ssh configuration.
#include "internal/sshinclude/parse.h"

#include <algorithm>
#include <cctype>

#include "base/gotext/space.h"

namespace qm::sshinclude {

namespace {

// Both markers are matched as prefixes of a trimmed line, so a tail such as "(do not edit)" or
// leading spaces do no harm.
constexpr std::string_view kBeginMarker = "# BEGIN quarrymint-managed";
constexpr std::string_view kEndMarker = "# END quarrymint-managed";

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trimLine(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return base::TrimSpace(line);
}

}  // namespace

// The lines are views into text, which must outlive them. A text of just "\n" gives one empty
// line, an empty text none.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  if (text.ends_with('\n')) text.remove_suffix(1);
  for (;;) {
    const std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

std::vector<std::string> splitArgs(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  // Tells a started argument from none at all: a pair of quotes with nothing inside yields an
  // empty argument, while a run of separators yields nothing.
  bool open = false;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      open = true;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t' || c == ',')) {
      if (open) args.push_back(std::move(current));
      current.clear();
      open = false;
      continue;
    }
    current += c;
    open = true;
  }
  if (open) args.push_back(std::move(current));
  return args;
}

std::pair<std::string, std::vector<std::string>> Directive(std::string_view line) {
  line = trimLine(line);
  if (line.empty() || line.starts_with('#')) return {};
  const std::size_t cut = line.find_first_of(" \t=");
  if (cut == std::string_view::npos) return {lower(line), {}};
  // For "Host = dev" the rest is "= dev"; one equals sign is dropped and the spaces after it
  // trimmed, leaving "dev".
  std::string_view rest = base::TrimSpace(line.substr(cut));
  if (rest.starts_with('=')) rest.remove_prefix(1);
  return {lower(line.substr(0, cut)), splitArgs(base::TrimSpace(rest))};
}

parsed parse(const std::vector<std::string_view>& lines) {
  parsed p;
  bool inBlock = false;
  bool blockIncludeSeen = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int index = static_cast<int>(i);
    const std::string_view text = trimLine(lines[i]);
    // Markers must be tested before Directive, which would discard them as comments.
    if (text.starts_with(kBeginMarker)) {
      inBlock = true;
      // The first block fixes the recorded bounds; lines of later blocks are still kept out of the
      // outside lists.
      if (p.blockStart < 0) p.blockStart = index;
      continue;
    }
    if (text.starts_with(kEndMarker)) {
      if (inBlock && p.blockEnd < 0) p.blockEnd = index;
      inBlock = false;
      continue;
    }
    auto [key, args] = Directive(lines[i]);
    if (key.empty()) continue;
    if (inBlock) {
      // An Include without arguments is passed over, and the first one with a path wins.
      if (key == "include" && !args.empty() && !blockIncludeSeen) {
        p.includedPath = args.front();
        blockIncludeSeen = true;
      }
      continue;
    }
    if (p.firstDirective < 0) {
      p.firstDirective = index;
      p.firstDirectiveKey = key;
    }
    std::vector<std::string>* into = key == "host"      ? &p.hostPatternsOutside
                                     : key == "include" ? &p.includesOutside
                                                        : nullptr;
    if (into) into->insert(into->end(), args.begin(), args.end());
  }
  // An unclosed block runs to the last line: with three lines, blockEnd is 2.
  if (p.blockStart >= 0 && p.blockEnd < 0) p.blockEnd = static_cast<int>(lines.size()) - 1;
  return p;
}

}  // namespace qm::sshinclude
