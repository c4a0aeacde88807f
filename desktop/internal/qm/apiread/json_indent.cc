#include "desktop/internal/qm/apiread/json_indent.h"

namespace qm::apiread {

void appendIndentedJSON(std::string& out, std::string_view json, int depth) {
  // An opening bracket was written and its line break is held back until
  // it is known not to close at once.
  bool need_indent = false;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (need_indent && c != ']' && c != '}') {
      need_indent = false;
      ++depth;
      newline();
    }
    switch (c) {
      case '{':
      case '[':
        need_indent = true;
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out.append(": ");
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;
        } else {
          --depth;
          newline();
        }
        out.push_back(c);
        break;
      case '"': {
        // The whole string in one piece: up to the first quote that no
        // backslash escapes.
        std::size_t end = i + 1;
        for (;;) {
          end = json.find_first_of("\"\\", end);
          if (end == std::string_view::npos) {
            end = json.size() - 1;
            break;
          }
          if (json[end] == '"') break;
          end += 2;  // a backslash and the byte it escapes
        }
        out.append(json.substr(i, end - i + 1));
        i = end;
        break;
      }
      default:
        out.push_back(c);
    }
  }
}

std::string indentJSON(std::string_view json) {
  std::string out;
  // Every level adds two spaces and every value a line end; a quarter more
  // is a fair first guess for documents of objects.
  out.reserve(json.size() + json.size() / 4);
  appendIndentedJSON(out, json, 0);
  return out;
}

}  // namespace qm::apiread
