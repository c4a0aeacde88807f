// Case folding for matching words against the tables' ASCII words.
//
// Rule words (provider names, phases) are ASCII, so a text can only match
// one after folding when every letter folds to ASCII. Besides the ASCII
// letters, Unicode has three that do: U+0130 (lower case "i"), U+212A
// KELVIN SIGN (lower case "k", and folds with "k") and U+017F LONG S (folds
// with "s"). These are handled so that a fold here agrees with Unicode's;
// every other byte is left as it is and can never match.
//
//   lowerForMatch("AWS");                 // "aws"
//   equalFoldASCII("running", "Running");  // true
//
// Package-internal. Thread-safety: pure functions.
#ifndef INTERNAL_WSSTATUS_TEXT_FOLD_H_
#define INTERNAL_WSSTATUS_TEXT_FOLD_H_

#include <string>
#include <string_view>

namespace qm::wsstatus {

// text in lower case, as far as the result can still equal an ASCII word.
std::string lowerForMatch(std::string_view text);

// Whether text equals word under Unicode simple case folding.
// REQUIRES: word is ASCII.
bool equalFoldASCII(std::string_view text, std::string_view word);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_TEXT_FOLD_H_
