// Compact JSON text laid out two spaces per level, the way the tool prints
// its JSON output, so that both read paths hand the parsers the same text:
//
//   indentJSON(R"([{"a":1,"b":[]}])")
//   // [
//   //   {
//   //     "a": 1,
//   //     "b": []
//   //   }
//   // ]
//
// Empty objects and arrays stay "{}" and "[]"; strings are copied byte for
// byte; white space outside strings is dropped.
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_JSON_INDENT_H_
#define DESKTOP_INTERNAL_QM_APIREAD_JSON_INDENT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::apiread {

// REQUIRES: json is valid JSON text.
std::string indentJSON(std::string_view json);

// Appends json laid out as a value that sits depth levels deep: its inner
// lines are indented depth levels more than indentJSON would indent them.
// Lets a caller write a long array one element at a time.
// REQUIRES: json is valid JSON text; depth >= 0.
void appendIndentedJSON(std::string& out, std::string_view json, int depth);

// The number of bytes appendIndentedJSON(out, json, depth) appends, so that
// a long text can be reserved once and written without growing.
// REQUIRES: as appendIndentedJSON.
std::size_t indentedJSONSize(std::string_view json, int depth);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_JSON_INDENT_H_
