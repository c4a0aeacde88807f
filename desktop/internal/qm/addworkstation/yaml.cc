// The block structure: mappings and sequences by indentation, keys, block
// scalars, and the entry that ties the steps together.
#include "desktop/internal/qm/addworkstation/yaml.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/gotext/quote.h"
#include "base/gotext/space.h"
#include "base/gotext/utf8.h"
#include "desktop/internal/qm/addworkstation/yaml_internal.h"

namespace qm::addworkstation {
namespace {

using nlohmann::json;

// Builds the JSON tree from the split lines by recursive descent. ParseManifestYAML runs split
// first, then node, which looks at one line and hands it to sequence, mapping or the one-line
// scalar reader; the first two call back into node for nested values. They share the cursor i,
// which a step leaves on the first line it did not consume, and depth, which bounds the recursion.
// The first refusal travels straight up and ends the parse.
constexpr std::string_view kMultiLine =
    "a value that runs over several lines must be quoted or use | or >";

}  // namespace

// Level kMaxYAMLNesting is still accepted and the next one refused. A failure leaves depth raised,
// which does no harm because the whole parse ends with it.
base::Expected<> yamlParser::enter(const yamlLine& line) {
  if (++depth > kMaxYAMLNesting) return std::unexpected(errAt(line, nestingSentence()));
  return {};
}

// Call it with the scalar's own line already consumed. A line at the same column or further left
// passes here and is left for the caller to judge.
base::Expected<> yamlParser::refuseContinuation(size_t indent) {
  skipBlank();
  if (!atEnd() && lines[i].indent > indent) return std::unexpected(errAt(lines[i], kMultiLine));
  return {};
}

base::Expected<json> yamlParser::node(size_t indent) {
  skipBlank();
  if (atEnd()) return nullptr;
  const yamlLine line = lines[i];
  if (line.indent != indent) return std::unexpected(errAt(line, "unexpected indentation"));
  // Sequence items are tested before keys, because splitKey would read "- name: a" as a key
  // spelled "- name".
  if (isSeqItem(line.text)) return sequence(indent);
  auto key = splitKey(line.text);
  if (!key) return std::unexpected(errAt(line, key.error()));
  if (key->isKey) return mapping(indent);
  ++i;
  auto v = scalarOrFlow(line.text, depth);
  if (!v) return std::unexpected(errAt(line, v.error()));
  if (auto ok = refuseContinuation(indent); !ok) return std::unexpected(ok.error());
  return v;
}

base::Expected<json> yamlParser::sequence(size_t indent) {
  if (auto ok = enter(lines[i]); !ok) return std::unexpected(ok.error());
  json list = json::array();
  for (;;) {
    skipBlank();
    if (atEnd()) break;
    // A reference, not a copy: the line is rewritten in place below so that node can read it
    // again.
    yamlLine& line = lines[i];
    if (line.indent < indent) break;
    if (line.indent > indent) return std::unexpected(errAt(line, "unexpected indentation"));
    if (!isSeqItem(line.text)) break;
    std::string_view rest = line.text.substr(1);
    // For a lone "-" the search gives npos, and min turns that into an empty rest.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    base::Expected<json> item;
    if (!rest.empty()) {
      // The rest is read as if the line began where it does, so that the
      // keys of "- name: a" line up with the lines below it.
      line.indent = indent + (line.text.size() - rest.size());
      line.text = rest;
      item = node(line.indent);
    } else {
      ++i;
      skipBlank();
      // A bare dash takes the deeper lines below it, or is null: "-" followed by "- a" gives
      // [null, "a"].
      item = !atEnd() && lines[i].indent > indent ? node(lines[i].indent) : json(nullptr);
    }
    if (!item) return item;
    list.push_back(*std::move(item));
  }
  leave();
  return list;
}

base::Expected<json> yamlParser::mapping(size_t indent) {
  if (auto ok = enter(lines[i]); !ok) return std::unexpected(ok.error());
  json map = json::object();
  for (;;) {
    skipBlank();
    if (atEnd()) break;
    const yamlLine line = lines[i];
    if (line.indent < indent) break;
    if (line.indent > indent) return std::unexpected(errAt(line, "unexpected indentation"));
    // Items belonging to an empty-valued key were already taken below, so a dash here is a stray
    // one. Whoever called finds it unconsumed and refuses it.
    if (isSeqItem(line.text)) break;
    auto key = splitKey(line.text);
    if (!key) return std::unexpected(errAt(line, key.error()));
    if (!key->isKey) return std::unexpected(errAt(line, "expected a key: value line"));
    // Keys are compared after plainKey has normalised them, so "yes" and "on" collide as "true",
    // and 010 and 8 collide as "8".
    if (map.contains(key->key)) {
      return std::unexpected(errAt(line, "the key " + base::Quote(key->key) + " appears twice"));
    }
    ++i;
    base::Expected<json> v;
    std::string_view text = key->value;
    // Must come before scalarOrFlow, which refuses both indicators.
    if (text.starts_with('|') || text.starts_with('>')) {
      v = blockScalar(line, indent, text);
    } else if (!text.empty()) {
      v = scalarOrFlow(text, depth);
      if (!v) return std::unexpected(errAt(line, v.error()));
      if (auto ok = refuseContinuation(indent); !ok) return std::unexpected(ok.error());
    } else {
      skipBlank();
      if (!atEnd() && lines[i].indent > indent) {
        v = node(lines[i].indent);
      } else if (!atEnd() && lines[i].indent == indent && isSeqItem(lines[i].text)) {
        // "key:" with its items at the key's own column.
        v = sequence(indent);
      } else {
        // Nothing deeper and no items follow, so the key holds null, as a does in "a:" followed by
        // "b: 1".
        v = nullptr;
      }
    }
    if (!v) return v;
    map[std::move(key->key)] = *std::move(v);
  }
  leave();
  return map;
}

// Gathers the body from raw rather than text, so a # inside the block stays content. It stops
// without consuming the first non-blank line that is not deeper than the key.
base::Expected<json> yamlParser::blockScalar(const yamlLine& head, size_t indent,
                                             std::string_view indicator) {
  const bool folded = indicator[0] == '>';
  char chomp = 0;  // clip
  for (char c : indicator.substr(1)) {
    if (c != '+' && c != '-') {
      return std::unexpected(
          errAt(head, "the block indicator " + base::Quote(indicator) + " is not supported"));
    }
    chomp = c;
  }

  std::vector<std::string_view> body;
  size_t blockIndent = 0;  // fixed by the first content line
  for (; !atEnd(); ++i) {
    std::string_view raw = lines[i].raw;
    raw = raw.substr(0, raw.find_last_not_of(" \t\r") + 1);  // npos + 1 is 0
    if (base::TrimSpace(raw).empty()) {
      // Blank lines are kept whatever their indentation; they become line breaks, or count as
      // trailing below.
      body.emplace_back();
      continue;
    }
    size_t spaces = std::min(raw.find_first_not_of(' '), raw.size());
    if (spaces <= indent) break;
    // Zero can mean "not yet known" because a content line has more spaces than indent, hence at
    // least one.
    if (blockIndent == 0) {
      blockIndent = spaces;
    } else if (spaces < blockIndent) {
      return std::unexpected(
          errAt(lines[i], "this line is indented less than the block it continues"));
    }
    // Spaces beyond the block's own indentation remain part of the content.
    body.push_back(raw.substr(blockIndent));
  }

  size_t trailing = 0;
  while (!body.empty() && body.back().empty()) {
    body.pop_back();
    ++trailing;
  }
  if (body.empty()) return "";

  std::string out(body[0]);
  for (size_t k = 1; k < body.size(); ++k) {
    std::string_view prev = body[k - 1];
    std::string_view next = body[k];
    // Folding joins two neighbouring lines with a space, so "a" and "b" under > give "a b". A line
    // that starts with a space keeps its breaks. The emptiness tests come first because they make
    // the [0] reads valid.
    bool join = folded && !prev.empty() && !next.empty() && prev[0] != ' ' && next[0] != ' ';
    out += join ? ' ' : '\n';
    out += next;
  }
  if (chomp == 0) out += '\n';
  // One break ends the last content line and one more stands for each blank line: "a" and two
  // blank lines give three.
  if (chomp == '+') out.append(trailing + 1, '\n');
  return out;
}

base::Expected<splitKeyResult> splitKey(std::string_view text) {
  if (text == "?" || text.starts_with("? ")) return base::Fail("complex keys are not supported");
  if (text.empty()) return splitKeyResult{};
  if (text[0] == '"' || text[0] == '\'') {
    auto end = quotedEnd(text);
    // A quoted key needs its colon right after the closing quote, then a space or the end of the
    // text. The tests run in this order so that neither end nor text[*end] is read when absent.
    if (!end || *end >= text.size() || text[*end] != ':' ||
        (*end + 1 < text.size() && text[*end + 1] != ' ')) {
      return splitKeyResult{};
    }
    auto key = parseQuoted(text.substr(0, *end));
    if (!key) return std::unexpected(key.error());
    return splitKeyResult{
        .isKey = true, .key = *std::move(key), .value = base::TrimSpace(text.substr(*end + 1))};
  }
  // Without this, the colon inside "{a: 1}" would split the line at a key "{a".
  if (text[0] == '[' || text[0] == '{') return splitKeyResult{};
  size_t colon = 0;
  // A colon separates only before a space or at the end: "a:b: c" passes over the first colon and
  // yields the key "a:b".
  for (;; ++colon) {
    colon = text.find(':', colon);
    if (colon == std::string_view::npos) return splitKeyResult{};
    if (colon + 1 == text.size() || text[colon + 1] == ' ') break;
  }
  std::string_view key = base::TrimSpace(text.substr(0, colon));
  if (key.empty()) return base::Fail("a key is empty");
  if (std::string_view("&*!|>%`@").find(key[0]) != std::string_view::npos) {
    return base::Fail("the key " + base::Quote(key) + " is not supported");
  }
  return splitKeyResult{
      .isKey = true, .key = plainKey(key), .value = base::TrimSpace(text.substr(colon + 1))};
}

base::Expected<json> ParseManifestYAML(std::string_view text) {
  if (!base::ValidUTF8(text)) return base::Fail("the file is not UTF-8 text");
  yamlParser p;
  if (auto ok = p.split(text); !ok) return std::unexpected(ok.error());
  // split leaves the cursor on the first line with text, so being at the end means there was none.
  // This check also makes the index on the next line valid.
  if (p.atEnd()) return base::Fail("the file is empty");
  auto root = p.node(p.lines[p.i].indent);
  if (!root) return root;
  p.skipBlank();
  // Lines the root did not take are refused, such as "b: 2" at column 0 after a root that began at
  // column 2.
  if (!p.atEnd()) return std::unexpected(errAt(p.lines[p.i], "unexpected indentation"));
  return root;
}

}  // namespace qm::addworkstation
