// The pieces of the YAML-subset reader (yaml.h), shared by its source files
// and nothing else: include yaml.h everywhere outside them.
//
//   yamlParser p;
//   if (auto split = p.split(text); !split) return split.error();
//   auto root = p.node(p.lines[p.i].indent);
//
// Refusals come in two kinds. The line-level steps (yamlParser) return
// errors whose sentence already begins "line N: ". The helpers that read one
// piece of text (splitKey, scalarOrFlow, parseQuoted, flowParser) know no
// line, return the bare sentence, and their caller puts it behind errAt with
// the line it was reading.
//
// Thread-safety: every object here belongs to one parse on one thread.
#ifndef DESKTOP_INTERNAL_QM_ADDWORKSTATION_YAML_INTERNAL_H_
#define DESKTOP_INTERNAL_QM_ADDWORKSTATION_YAML_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::addworkstation {

// One line of the input after splitting. The views point into the
// yamlParser's own copy of the text.
struct yamlLine {
  size_t num = 0;     // counted from 1
  size_t indent = 0;  // leading spaces
  // Without indentation, comment and trailing spaces and tabs; empty for a
  // blank or comment-only line. A sequence item's rest replaces it (with a
  // deeper indent) when the item is read as a node of its own.
  std::string_view text;
  std::string_view raw;  // as split, untrimmed: block scalars read this
};

// The line-level reader: blocks, keys and block scalars over `lines`, with
// `i` the next line to read.
struct yamlParser {
  std::string source;  // the text with the BOM dropped and CR LF made LF
  std::vector<yamlLine> lines;
  size_t i = 0;
  int depth = 0;  // lists and maps entered and not yet left

  // Fills `lines` from text and moves the cursor to the first line with
  // text.
  base::Expected<> split(std::string_view text);
  void skipBlank();
  bool atEnd() const { return i >= lines.size(); }

  base::Expected<nlohmann::json> node(size_t indent);
  base::Expected<nlohmann::json> sequence(size_t indent);
  base::Expected<nlohmann::json> mapping(size_t indent);
  // REQUIRES: the head line is consumed; indicator begins with '|' or '>'.
  base::Expected<nlohmann::json> blockScalar(const yamlLine& head, size_t indent,
                                             std::string_view indicator);

  // Counts one more level of lists and maps, refusing at line past the
  // limit.
  base::Expected<> enter(const yamlLine& line);
  void leave() { --depth; }
  // After a scalar value: a deeper line next would be its continuation.
  base::Expected<> refuseContinuation(size_t indent);
};

// A refusal at line: "line N: sentence".
base::Error errAt(const yamlLine& line, std::string_view sentence);
base::Error errAt(const yamlLine& line, const base::Error& err);

// body without its comment: a # at the start or after a space or tab, and
// not inside quotes. A view into body.
std::string_view stripComment(std::string_view body);

// True for "-" and for text beginning "- ".
bool isSeqItem(std::string_view text);

struct splitKeyResult {
  bool isKey = false;
  std::string key;
  std::string_view value;  // trimmed; a view into the text read
};
// Reads text as a "key: value" line; isKey is false for any other line.
base::Expected<splitKeyResult> splitKey(std::string_view text);

// REQUIRES: s begins with a DQ or SQ. The index just past the closing
// quote, or nothing.
std::optional<size_t> quotedEnd(std::string_view s);
// REQUIRES: s is a whole quoted span, closing quote included, as quotedEnd
// finds it.
base::Expected<std::string> parseQuoted(std::string_view s);

nlohmann::json plainScalar(std::string_view s);
std::string plainKey(std::string_view s);
std::optional<int64_t> yaml11Int(std::string_view s);

// A one-line value: empty (null), quoted, a flow collection or a plain
// scalar. depth is the nesting the value sits in.
base::Expected<nlohmann::json> scalarOrFlow(std::string_view s, int depth);

// One flow collection and whatever follows it on its line.
struct flowParser {
  std::string_view s;
  size_t i = 0;
  int depth = 0;

  void space();
  base::Expected<nlohmann::json> value();
  base::Expected<> sep(char closer);
  base::Expected<nlohmann::json> scalar(bool asKey);
};

// The sentence for nesting past kMaxYAMLNesting.
std::string nestingSentence();

}  // namespace qm::addworkstation

#endif  // DESKTOP_INTERNAL_QM_ADDWORKSTATION_YAML_INTERNAL_H_
