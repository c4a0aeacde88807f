// Feeds raw bytes to every parser of base/json and checks what must hold for
// any input: no crash, no exception, and output that reads back as written.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/long_strings.h"
#include "base/json/number.h"
#include "base/json/parse.h"
#include "base/json/read.h"
#include "base/json/record.h"
#include "base/json/write.h"

namespace {

using nlohmann::json;

// Element type of Record::Items, also decoded as a top-level list in DecodeRecords. Enabled is
// optional so that an absent value stays distinct from false.
struct Item {
  std::string Name;
  std::optional<bool> Enabled;
  static const base::FieldSet<Item>& JSONFields();
};

const base::FieldSet<Item>& Item::JSONFields() {
  // Built once, on the first call; later calls return the same table, so the reference stays
  // valid.
  static const base::FieldSet<Item> fields{
      {"name", &Item::Name},
      {"enabled", &Item::Enabled, base::kOmitEmpty},
  };
  return fields;
}

// Mixes field shapes so that one input reaches many decoders: text, signed and unsigned integers,
// a double, a raw document, nested records, a map and an optional list.
struct Record {
  std::string Kind;
  std::int64_t Revision = 0;
  std::uint32_t Count = 0;
  double Ratio = 0;
  bool Ready = false;
  json Spec;
  std::vector<Item> Items;
  std::map<std::string, std::string> Labels;
  std::optional<std::vector<std::string>> Readers;
  static const base::FieldSet<Record>& JSONFields();
};

const base::FieldSet<Record>& Record::JSONFields() {
  static const base::FieldSet<Record> fields{
      {"kind", &Record::Kind, base::kOmitEmpty},
      {"revision", &Record::Revision},
      {"count", &Record::Count, base::kOmitEmpty},
      {"ratio", &Record::Ratio, base::kOmitEmpty},
      {"ready", &Record::Ready, base::kOmitEmpty},
      {"spec", &Record::Spec, base::kOmitEmpty},
      {"items", &Record::Items},
      {"labels", &Record::Labels, base::kOmitEmpty},
      {"readers", &Record::Readers, base::kOmitEmpty},
  };
  return fields;
}

void Check(bool ok) {
  // A trap works in builds where assert is compiled out, and ends the run at the failed check.
  if (!ok) __builtin_trap();
}

// Lenient reads must take any document.
void Read(const json& doc) {
  (void)base::GetString(doc, "kind");
  (void)base::GetBool(doc, "spec", "ready");
  (void)base::GetInt64(doc, "spec", "count");
  (void)base::GetDouble(doc, "spec", "ratio");
  (void)base::GetObject(doc, "spec").size();
  for (const json& item : base::ObjectItems(doc, "items")) (void)base::GetString(item, "name");
  for (const json& item : base::GetArray(doc)) (void)base::FindInt64(item);
}

void ParseEachForm(std::string_view text) {
  for (base::Numbers form : {base::Numbers::kNative, base::Numbers::kFloat, base::Numbers::kText}) {
    const base::ParseOptions options{.numbers = form};
    auto whole = base::ParseJSON(text, options);
    bool more = false;
    auto first = base::ParseFirstJSON(text, &more, options);
    // The two parsers must agree: for "1 2" the first value reads and more becomes true, so the
    // whole parse has to fail.
    Check(whole.has_value() == (first.has_value() && !more));
    if (!first) continue;
    Read(*first);

    std::string written = base::ToJSON(*first);
    auto again = base::ParseJSON(written, options);
    // Compares text, so writing must reach a fixed point after one round under the same number
    // form.
    Check(again.has_value() && base::ToJSON(*again) == written);

    std::string escaped = base::EscapeForScript(written);
    Check(escaped.find_first_of("<>&") == std::string::npos);
    auto unescaped = base::ParseJSON(escaped, options);
    // Escaping may change only the spelling: the escaped text must parse to the same document.
    Check(unescaped.has_value() && *unescaped == *again);
  }
}

void DecodeRecords(std::string_view text) {
  auto lenient = base::DecodeJSON<Record>(text);
  auto strict = base::DecodeJSON<Record>(text, {.refuse_unknown = true});
  // One direction only: an unknown member may fail the strict read while the lenient one succeeds.
  Check(!strict || lenient);
  (void)base::DecodeJSON<Record>(text, {.numbers = base::Numbers::kText});
  (void)base::DecodeJSON<std::vector<Item>>(text);
  if (!lenient) return;

  std::string written = base::EncodeJSON(*lenient);
  // Refusing unknown names here also proves that the encoder writes only names the field table
  // lists.
  auto back = base::DecodeJSON<Record>(written, {.refuse_unknown = true});
  Check(back.has_value() && base::EncodeJSON(*back) == written);
  Check(base::EncodeValue(*lenient) == base::ParseJSON(written).value());
}

// Long texts are parsed with their plain strings set aside; with every
// plain string set aside, a text must parse exactly when it does whole, to
// the same document.
void SetAsideAndPutBack(std::string_view text) {
  base::LongStrings aside = base::SetAsideLongStrings(text, 1);
  if (aside.pieces.empty()) return;
  std::size_t ordinal = 0;
  std::size_t next = 0;
  base::ParseOptions options;
  // Counts every string the parser reports, replaced or not. With pieces at ordinals 0 and 2,
  // calls 0 and 2 take a piece and call 1 keeps its value. Pieces must come in ascending ordinal
  // order, or one is passed over and next stops short.
  options.on_string = [&](std::string& value) {
    if (next < aside.pieces.size() && aside.pieces[next].ordinal == ordinal) {
      value.assign(aside.pieces[next++].bytes);
    }
    ++ordinal;
  };
  auto cut = base::ParseJSON(aside.text, options);
  auto whole = base::ParseJSON(text);
  Check(cut.has_value() == whole.has_value());
  // The count of used pieces matters only after a successful parse, since a failed one may stop
  // before reaching them all.
  if (cut) Check(*cut == *whole && next == aside.pieces.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ParseEachForm(text);
  DecodeRecords(text);
  SetAsideAndPutBack(text);
  (void)base::MakeNumberText(text);
  return 0;
}
