// Which code points Go prints as they are.
//
// Go's strconv.Quote (and so fmt's %q) keeps a rune unescaped when
// unicode.IsPrint accepts it: letters, marks, numbers, punctuation, symbols
// and the ASCII space. Other spaces (U+00A0, U+2028, U+3000), format
// characters (U+200B, U+FEFF), private use, surrogates and unassigned code
// points are escaped. The table follows Unicode 15.0, the version Go has
// used since 1.21 (gen_unicode_print_table.sh rebuilds it).
//
//   if (!base::IsPrint(U'\u2028')) ...  // escaped as \u2028
#ifndef BASE_GOTEXT_UNICODE_PRINT_H_
#define BASE_GOTEXT_UNICODE_PRINT_H_

namespace base {

// True when Go's unicode.IsPrint (and strconv.IsPrint) accepts r.
bool IsPrint(char32_t r);

}  // namespace base

#endif  // BASE_GOTEXT_UNICODE_PRINT_H_
