#include "desktop/internal/qm/apiread/json_indent.h"

#include <cstddef>

namespace qm::apiread {
namespace {

// Takes the place of the output where only its length is wanted.
class Length {
 public:
  void push_back(char) { ++n_; }
  void append(std::string_view s) { n_ += s.size(); }
  void append(std::size_t count, char) { n_ += count; }
  std::size_t n() const { return n_; }

 private:
  std::size_t n_ = 0;
};

// The one layout, written to a string or only measured, so that a size
// computed ahead always matches what is written.
template <class Out>
void layOut(Out& out, std::string_view json, int depth) {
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

}  // namespace

void appendIndentedJSON(std::string& out, std::string_view json, int depth) {
  layOut(out, json, depth);
}

std::size_t indentedJSONSize(std::string_view json, int depth) {
  Length length;
  layOut(length, json, depth);
  return length.n();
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
