// Parsing JSON text into nlohmann::json values, without exceptions.
//
// Every parse refuses nesting deeper than ParseOptions::max_depth: the
// document may come from outside, and copying, comparing or writing a value
// recurses once per level.
//
//   auto doc = base::ParseJSON(body);
//   if (!doc) return base::Fail("read the fleet", doc.error());
//
//   // The first document of a text, and whether anything follows it:
//   bool more = false;
//   auto first = base::ParseFirstJSON(text, &more);
//   if (first && more) return base::Fail("decode the device status", base::ErrDataAfterDocument);
//
// Thread-safety: the functions keep no state; call them from any thread.
#ifndef BASE_JSON_PARSE_H_
#define BASE_JSON_PARSE_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/fwd.h"
#include "base/json/number.h"

namespace base {

// The cause of a refused text whose document is followed by more than white
// space.
inline const Error ErrDataAfterDocument{"data after the document"};

// Deep enough for every document we exchange, shallow enough that the
// recursive copy, compare and write of nlohmann::json stay far from the end
// of a thread's stack, sanitizers included.
inline constexpr int kDefaultMaxDepth = 1000;

struct ParseOptions {
  Numbers numbers = Numbers::kNative;
  // Objects and arrays nested deeper than this are refused.
  int max_depth = kDefaultMaxDepth;
  // When set, sees every string and object key in the order the text holds
  // them, after unescaping, and may replace it before it is stored. A reader
  // that set aside strings before parsing puts them back through this.
  std::function<void(std::string&)> on_string{};
};

// Parses text that holds exactly one JSON value, with white space around it
// allowed. Errors read "invalid json: <what and where>"; a document followed
// by anything else wraps ErrDataAfterDocument.
Expected<nlohmann::json> ParseJSON(std::string_view text, const ParseOptions& options = {});

// ParseJSON for a document whose keys must keep the order of the text.
// options.numbers is not used: numbers stay native.
Expected<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text,
                                                  const ParseOptions& options = {});

// Whether v nests objects and arrays deeper than max_depth (a document as
// deep as ParseJSON allows answers false). Walks without recursion, so any
// document may be asked about.
bool NestsDeeperThan(const nlohmann::json& v, int max_depth);

// Parses the first JSON value of text and sets *more when anything but white
// space follows it, whatever that is; the rest is not parsed.
// REQUIRES: more != nullptr.
Expected<nlohmann::json> ParseFirstJSON(std::string_view text, bool* more,
                                        const ParseOptions& options = {});

}  // namespace base

#endif  // BASE_JSON_PARSE_H_
