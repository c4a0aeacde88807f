// Field terms of a search box: a word of the form COLUMN:value names a
// column of a table, and the rest of the search is free text.
//
//   auto [field, value, ok] = qm::fieldterm::SplitFieldValue("phase:Running");
//   // field "phase", value "Running", ok
//   bool known = qm::fieldterm::IsKnownColumn("Phase", {"NAME", "PHASE"});  // true
//
// Text is UTF-8; words are split at Unicode white space and names compared
// with Unicode case folding. Bytes that are not valid UTF-8 are kept as they
// are and count as letters.
//
// Thread-safety: pure functions.
#ifndef INTERNAL_TUI_TERMUI_FIELDTERM_FIELDTERM_H_
#define INTERNAL_TUI_TERMUI_FIELDTERM_FIELDTERM_H_

#include <string>
#include <string_view>
#include <vector>

namespace qm::fieldterm {

struct FieldValue {
  std::string field{};
  std::string value{};
  bool ok = false;
};

// The text before the first ":" and the text after it; ok only when the ":"
// is not the first character and the field holds no blank and no tab.
// "a:b:c" is field "a", value "b:c".
FieldValue SplitFieldValue(std::string_view term);

// Whether name is "name" or one of titles, ignoring case.
bool IsKnownColumn(std::string_view name, const std::vector<std::string>& titles);

// The words of text: the runs between Unicode white space, never empty.
std::vector<std::string_view> Words(std::string_view text);

// Whether a and b are equal under Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

// text with every character mapped to its lower (upper) case.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

// Whether text holds a decimal digit of any script.
bool HasDigit(std::string_view text);

}  // namespace qm::fieldterm

#endif  // INTERNAL_TUI_TERMUI_FIELDTERM_FIELDTERM_H_
