#include "base/json/write.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/json/number.h"
#include "base/json/parse.h"

namespace base {
namespace {

using nlohmann::json;

std::string Dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

bool HasNumberText(const json& v) {
  if (IsNumberText(v)) return true;
  if (!v.is_structured()) return false;
  for (const json& item : v) {
    if (HasNumberText(item)) return true;
  }
  return false;
}

// The slower path for documents that hold numbers kept as text (which
// nlohmann would write as binary objects) or nest very deep. It keeps its
// own stack of open containers, so no depth can exhaust the thread's.
std::string Write(const json& root) {
  std::string out;
  struct Open {
    json::const_iterator it, end;
    bool object;
    bool first = true;
  };
  std::vector<Open> open;
  auto begin_value = [&](const json& v) {
    if (v.is_object() || v.is_array()) {
      out += v.is_object() ? '{' : '[';
      open.push_back({v.cbegin(), v.cend(), v.is_object()});
    } else if (IsNumberText(v)) {
      out += *NumberText(v);
    } else {
      out += Dump(v);
    }
  };
  begin_value(root);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.it == top.end) {
      out += top.object ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    if (top.object) {
      out += Dump(json(top.it.key()));
      out += ':';
    }
    const json& item = *top.it;
    ++top.it;
    begin_value(item);  // may grow open, so top is not used after this
  }
  return out;
}

}  // namespace

std::string ToJSON(const json& v) {
  // nlohmann's writer (and HasNumberText) recurse once per level: only a
  // document within the parse limit is safe to give them.
  if (NestsDeeperThan(v, kDefaultMaxDepth) || HasNumberText(v)) return Write(v);
  return Dump(v);
}

std::string EscapeForScript(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    switch (c) {
      case '<':
        out += "\\u003c";
        continue;
      case '>':
        out += "\\u003e";
        continue;
      case '&':
        out += "\\u0026";
        continue;
      default:
        break;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
        (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace base
