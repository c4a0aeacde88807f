#include "internal/featureflag/lenient_json.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/gotext/utf8.h"
#include "base/json/number.h"
#include "base/json/parse.h"

namespace qm::featureflag {
namespace {

using nlohmann::json;

// The text with every spoiled string literal emptied, and the bytes each of
// them stands for, by the literal's position among all string literals of
// the text. The JSON reader meets string literals in the same order, so the
// builder below can put the bytes back.
struct Cleaned {
  std::string text;
  std::unordered_map<std::size_t, std::string> spoiled;
};

std::optional<char32_t> Hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

bool IsHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Three bytes in the pattern of UTF-8, which no UTF-8 validator accepts for a
// surrogate: the string keeps its fault.
void AppendSurrogate(std::string& out, char32_t c) {
  out += static_cast<char>(0xE0 | (c >> 12));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

struct Literal {
  std::size_t end = 0;       // just past the closing quote
  bool well_formed = false;  // closed, with valid escapes and no control bytes
  bool spoiled = false;
  std::string bytes;  // the decoded content
};

// Reads the string literal whose opening quote is at text[start].
Literal ReadLiteral(std::string_view text, std::size_t start) {
  Literal lit;
  std::size_t i = start + 1;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b == '"') {
      lit.end = i + 1;
      lit.well_formed = true;
      return lit;
    }
    if (b < 0x20) return lit;
    if (b == '\\') {
      if (i + 1 >= text.size()) return lit;
      char e = text[i + 1];
      char simple = 0;
      switch (e) {
        case '"':
          simple = '"';
          break;
        case '\\':
          simple = '\\';
          break;
        case '/':
          simple = '/';
          break;
        case 'b':
          simple = '\b';
          break;
        case 'f':
          simple = '\f';
          break;
        case 'n':
          simple = '\n';
          break;
        case 'r':
          simple = '\r';
          break;
        case 't':
          simple = '\t';
          break;
        case 'u':
          break;
        default:
          return lit;
      }
      if (simple != 0) {
        lit.bytes += simple;
        i += 2;
        continue;
      }
      std::optional<char32_t> unit = Hex4(text, i + 2);
      if (!unit) return lit;
      i += 6;
      if (IsHigh(*unit) && i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u') {
        std::optional<char32_t> next = Hex4(text, i + 2);
        if (!next) return lit;
        if (IsLow(*next)) {
          base::AppendRune(lit.bytes, 0x10000 + ((*unit - 0xD800) << 10) + (*next - 0xDC00));
          i += 6;
          continue;
        }
      }
      if (IsHigh(*unit) || IsLow(*unit)) {
        lit.spoiled = true;
        AppendSurrogate(lit.bytes, *unit);
      } else {
        base::AppendRune(lit.bytes, *unit);
      }
      continue;
    }
    if (b < 0x80) {
      lit.bytes += static_cast<char>(b);
      ++i;
      continue;
    }
    base::DecodedRune r = base::DecodeRune(text.substr(i));
    if (r.rune == base::kRuneError && r.width == 1) lit.spoiled = true;
    lit.bytes.append(text.substr(i, r.width));
    i += r.width;
  }
  return lit;
}

Cleaned Clean(std::string_view text) {
  Cleaned out;
  out.text.reserve(text.size());
  std::size_t ordinal = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out.text += text[i++];
      continue;
    }
    Literal lit = ReadLiteral(text, i);
    if (!lit.well_formed) {
      // The reader fails at this literal at the latest; leave it the text as
      // it is, so its message names the real fault.
      out.text.append(text.substr(i));
      break;
    }
    if (lit.spoiled) {
      out.text += "\"\"";
      out.spoiled.emplace(ordinal, std::move(lit.bytes));
    } else {
      out.text.append(text.substr(i, lit.end - i));
    }
    ++ordinal;
    i = lit.end;
  }
  return out;
}

std::string Untagged(const std::string& what) {
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

class Builder final : public json::json_sax_t {
 public:
  explicit Builder(std::unordered_map<std::size_t, std::string>* spoiled) : spoiled_(spoiled) {}

  bool null() override { return Add(nullptr); }
  bool boolean(bool value) override { return Add(value); }
  bool number_integer(number_integer_t value) override {
    // Only a literal with a minus sign reads as signed, so zero here was "-0".
    if (value == 0) return Add(base::json_internal::UncheckedNumberText("-0"));
    return Add(base::ConvertNumber(json(value), base::Numbers::kText));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Add(base::ConvertNumber(json(value), base::Numbers::kText));
  }
  bool number_float(number_float_t, const string_t& literal) override {
    return Add(base::json_internal::UncheckedNumberText(literal));
  }
  bool string(string_t& value) override {
    Restore(value);
    return Add(std::move(value));
  }
  bool binary(binary_t& value) override { return Add(json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool key(string_t& name) override {
    Restore(name);
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    error_after_document_ = complete_;
    error_ = Untagged(error.what());
    return false;
  }

  json& root() { return root_; }
  bool error_after_document() const { return error_after_document_; }
  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  void Restore(std::string& text) {
    auto found = spoiled_->find(ordinal_++);
    if (found != spoiled_->end()) text = std::move(found->second);
  }
  json* Place(json&& value, bool container) {
    if (open_.empty()) {
      root_ = std::move(value);
      complete_ = !container;
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool Add(json&& value) {
    Place(std::move(value), false);
    return true;
  }
  bool Open(json&& container) {
    if (static_cast<int>(open_.size()) >= base::kDefaultMaxDepth) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(Place(std::move(container), true));
    return true;
  }
  bool Close() {
    open_.pop_back();
    complete_ = open_.empty();
    return true;
  }

  std::unordered_map<std::size_t, std::string>* spoiled_;
  std::size_t ordinal_ = 0;
  json root_;
  // Open containers, outermost first; nothing is added to a container while
  // a child of it is open, so their addresses hold.
  std::vector<json*> open_;
  std::string key_;
  bool complete_ = false;
  bool error_after_document_ = false;
  bool too_deep_ = false;
  std::string error_;
};

base::Error Invalid(std::string cause) {
  return base::Error("invalid json", base::Error(std::move(cause)));
}

}  // namespace

base::Expected<json> ParseLenientJSON(std::string_view text) {
  Cleaned cleaned = Clean(text);
  Builder builder(&cleaned.spoiled);
  bool ok = false;
  try {
    ok = json::sax_parse(cleaned.text, &builder, json::input_format_t::json, /*strict=*/true);
  } catch (const json::exception& e) {
    return base::Fail(Invalid(Untagged(e.what())));
  }
  if (ok) return std::move(builder.root());
  if (builder.too_deep()) {
    return base::Fail(
        Invalid("nesting deeper than " + std::to_string(base::kDefaultMaxDepth) + " levels"));
  }
  if (builder.error_after_document()) return base::Fail("invalid json", base::ErrDataAfterDocument);
  return base::Fail(Invalid(builder.error()));
}

}  // namespace qm::featureflag
