#include "base/json/write.h"

#include <nlohmann/json.hpp>

#include "base/json/number.h"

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

// The slower path for documents that hold numbers kept as text, which
// nlohmann would write as binary objects.
void Write(const json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : v.items()) {
      if (!first) out += ',';
      first = false;
      out += Dump(json(key));
      out += ':';
      Write(value, out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const json& item : v) {
      if (!first) out += ',';
      first = false;
      Write(item, out);
    }
    out += ']';
  } else if (IsNumberText(v)) {
    out += *NumberText(v);
  } else {
    out += Dump(v);
  }
}

}  // namespace

std::string ToJSON(const json& v) {
  if (!HasNumberText(v)) return Dump(v);
  std::string out;
  Write(v, out);
  return out;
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
