// Splitting the text into lines: document markers, directives, tabs and
// comments are settled here, before any structure is read.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/gotext/space.h"
#include "desktop/internal/qm/addworkstation/yaml_internal.h"

namespace qm::addworkstation {
namespace {

// Cuts the text into numbered lines with their indentation and comment-free content. normalise
// first makes the parser's own copy, and split then walks it once, refusing tabs in the
// indentation, directives and a second document. Both views in a yamlLine point into that copy:
// text serves the structure, raw the block scalars.
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string_view trimRight(std::string_view s, std::string_view cut) {
  size_t end = s.find_last_not_of(cut);
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// A quote opens a span only where a value can begin; elsewhere it is an
// apostrophe, as in it's, and must not hide a comment after it.
bool isFlowStart(char c) {
  return c == ' ' || c == '[' || c == '{' || c == ',' || c == ':' || c == '-';
}

// Only a CR directly before an LF is dropped; a lone CR stays in the text.
std::string normalise(std::string_view text) {
  if (text.size() > 2 && text.starts_with(kBOM)) text.remove_prefix(kBOM.size());
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
    out += text[k];
  }
  return out;
}

}  // namespace

base::Error errAt(const yamlLine& line, std::string_view sentence) {
  return base::Error(fmt::format("line {}: {}", line.num, sentence));
}

base::Error errAt(const yamlLine& line, const base::Error& err) { return errAt(line, err.Text()); }

// The dash needs a space after it or nothing at all, so "-5" remains a number.
bool isSeqItem(std::string_view text) { return text == "-" || text.starts_with("- "); }

std::string_view stripComment(std::string_view body) {
  bool inDouble = false;
  bool inSingle = false;
  for (size_t k = 0; k < body.size(); ++k) {
    char c = body[k];
    if (inDouble) {
      if (c == '"') {
        inDouble = false;
      } else if (c == '\\') {
        // Skips the escaped character, so that \" does not end the span.
        ++k;
      }
    } else if (inSingle) {
      if (c == '\'') inSingle = false;
    } else if ((c == '"' || c == '\'') && (k == 0 || isFlowStart(body[k - 1]))) {
      (c == '"' ? inDouble : inSingle) = true;
    } else if (c == '#' && (k == 0 || body[k - 1] == ' ' || body[k - 1] == '\t')) {
      return trimRight(body.substr(0, k), " \t");
    }
  }
  return body;
}

base::Expected<> yamlParser::split(std::string_view text) {
  // The views taken below point into source, so it must not change while lines is in use, and the
  // parser must not be copied or moved.
  source = normalise(text);
  lines.clear();
  i = 0;
  bool sawText = false;
  std::string_view rest = source;
  // num counts dropped lines too, which keeps messages in step with the file. Text ending in a
  // line break yields one last blank line.
  for (size_t num = 1;; ++num) {
    size_t nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    yamlLine line;
    line.num = num;
    line.raw = raw;
    std::string_view body = trimRight(raw, " \t");
    // Trailing blanks are already gone, so a line of spaces and tabs has an empty body, gets
    // indent 0 and passes the tab check.
    line.indent = std::min(body.find_first_not_of(' '), body.size());
    body.remove_prefix(line.indent);
    if (body.starts_with('\t')) {
      return std::unexpected(errAt(line, "a tab indents this line; YAML indents with spaces"));
    }
    bool dropped = false;
    // Markers and directives count only at column 0; an indented "---" is ordinary text.
    if (line.indent == 0) {
      if (body == "---" || body.starts_with("--- ")) {
        // Blank lines and comments may precede the marker, because sawText is set by content
        // alone.
        if (sawText) {
          return std::unexpected(
              errAt(line, "the file holds more than one document; a workstation file holds one"));
        }
        std::string_view after = base::TrimSpace(body.substr(3));
        if (!after.empty() && !after.starts_with('#')) {
          return std::unexpected(errAt(line, "content after --- is not supported"));
        }
        dropped = true;
      } else if (body == "...") {
        dropped = true;
      } else if (body.starts_with('%')) {
        return std::unexpected(errAt(line, "YAML directives are not supported"));
      }
    }
    if (!dropped) {
      line.text = stripComment(body);
      sawText = sawText || !line.text.empty();
      lines.push_back(line);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  skipBlank();
  return {};
}

// May leave i at lines.size(), so check atEnd before indexing. blockScalar steps through lines
// itself because blank ones matter there.
void yamlParser::skipBlank() {
  while (i < lines.size() && lines[i].text.empty()) ++i;
}

}  // namespace qm::addworkstation
