// The reader of workstation files and saved templates: a small, fixed subset
// of YAML, enough for a manifest, and a refusal that names the line for
// everything else so that the user can mend the file.
//
//   base::Expected<nlohmann::json> tree = qm::addworkstation::ParseManifestYAML(text);
//   if (!tree) return tree.error();  // "line 4: the key \"name\" appears twice"
//   page_item["object"] = *std::move(tree);
//
// Accepted: one document; block mappings and sequences nested by space
// indentation; flow lists and maps on one line; plain, single- and
// double-quoted scalars on one line; literal (|) and folded (>) block scalars
// as mapping values; the YAML 1.1 words and numbers (yes/no/on/off, ~, 0x1F,
// 010, 0b101, 1_000, .5, 1e3). Refused: anchors, aliases, tags, directives,
// complex keys, several documents, scalars over several lines.
//
// The tree is plain JSON: null, boolean, int64 (never unsigned), double,
// string, array, object. Strings hold the bytes the file spells, so a \x or
// octal escape can put bytes into a string that are not UTF-8; write the
// tree with base::ToJSON, which replaces them, rather than json::dump.
//
// Lists and maps nested deeper than kMaxYAMLNesting are refused, so that the
// reader and whoever copies or writes the tree stay far from the end of the
// stack whatever the input.
//
// Thread-safety: a pure function; call it from any thread.
#ifndef DESKTOP_INTERNAL_QM_ADDWORKSTATION_YAML_H_
#define DESKTOP_INTERNAL_QM_ADDWORKSTATION_YAML_H_

#include <string_view>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::addworkstation {

// The deepest nesting of lists and maps the reader accepts. Manifests nest a
// few dozen levels at most; at this bound a parse needs well under 1 MiB of
// stack even in a sanitizer build, and the tree stays within what the JSON
// reader (base/json/parse.h) takes back.
inline constexpr int kMaxYAMLNesting = 256;

// The value tree of the whole text, whose root may be a map, a list or a
// single scalar; or the first refusal, a sentence for the user that begins
// "line N: " unless it is about the whole file ("the file is empty", "the
// file is not UTF-8 text").
base::Expected<nlohmann::json> ParseManifestYAML(std::string_view text);

}  // namespace qm::addworkstation

#endif  // DESKTOP_INTERNAL_QM_ADDWORKSTATION_YAML_H_
