// RawJSON: a value of the page state whose layout belongs to another part of
// the application, kept as its JSON text and written unchanged.
//
// The owning code encodes its record once and stores the text; the state
// writer copies it into the document without looking inside:
//
//   state.TerminalStrip = RawJSON{base::EncodeJSON(strip)};
//   RawJSON steps{"{}"};  // a record that is always written, empty for now
//
// An empty Text is written as null. Text must be JSON written by our own
// writers (base::ToJSON, base::EncodeJSON), which keep it valid UTF-8.
//
// Thread-safety: a plain value.
#ifndef DESKTOP_INTERNAL_BRIDGE_RAW_JSON_H_
#define DESKTOP_INTERNAL_BRIDGE_RAW_JSON_H_

#include <string>

namespace qm::bridge {

struct RawJSON {
  std::string Text;

  // No value, or an empty record or list: what an omit-empty key leaves out.
  bool IsEmpty() const { return Text.empty() || Text == "null" || Text == "{}" || Text == "[]"; }
  bool operator==(const RawJSON&) const = default;
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_RAW_JSON_H_
