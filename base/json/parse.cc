#include "base/json/parse.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/long_strings.h"

namespace base {
namespace {

using nlohmann::json;

// Drops nlohmann's "[json.exception.parse_error.101] " tag, which means
// nothing to whoever reads the message.
std::string Untagged(const std::string& what) {
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

// Builds the document from the parser's events, storing numbers in the
// requested form and refusing nesting beyond the limit. It also notes whether
// the first value was complete when an error came: any error after that is
// data after the document.
// Ordered documents (nlohmann::ordered_json) keep their numbers native.
template <class Json>
class DocumentBuilder final : public Json::json_sax_t {
 public:
  using typename Json::json_sax_t::binary_t;
  using typename Json::json_sax_t::number_float_t;
  using typename Json::json_sax_t::number_integer_t;
  using typename Json::json_sax_t::number_unsigned_t;
  using typename Json::json_sax_t::string_t;
  static constexpr bool kNumberForms = std::is_same_v<Json, json>;

  explicit DocumentBuilder(const ParseOptions& options) : options_(options) {}

  bool null() override { return Add(nullptr); }
  bool boolean(bool value) override { return Add(value); }
  bool number_integer(number_integer_t value) override {
    if constexpr (kNumberForms) {
      // The lexer reads every literal without a minus sign as unsigned, so a
      // signed zero can only have been written "-0".
      if (value == 0 && options_.numbers == Numbers::kText) {
        return Add(json_internal::UncheckedNumberText("-0"));
      }
      return Add(ConvertNumber(json(value), options_.numbers));
    }
    return Add(Json(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if constexpr (kNumberForms) return Add(ConvertNumber(json(value), options_.numbers));
    return Add(Json(value));
  }
  bool number_float(number_float_t value, const string_t& literal) override {
    if constexpr (kNumberForms) {
      if (options_.numbers == Numbers::kText) {
        return Add(json_internal::UncheckedNumberText(literal));
      }
      return Add(ConvertNumber(json(value), options_.numbers));
    }
    return Add(Json(value));
  }
  bool string(string_t& value) override {
    if (options_.on_string) options_.on_string(value);
    return Add(std::move(value));
  }
  bool binary(binary_t& value) override { return Add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return Open(Json::object()); }
  bool key(string_t& name) override {
    if (options_.on_string) options_.on_string(name);
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Json::array()); }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    error_after_document_ = complete_;
    error_ = Untagged(error.what());
    return false;
  }

  Json& root() { return root_; }
  bool complete() const { return complete_; }
  bool error_after_document() const { return error_after_document_; }
  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  Json* Place(Json&& value, bool container) {
    if (open_.empty()) {
      root_ = std::move(value);
      complete_ = !container;
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated key replaces the earlier value.
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool Add(Json&& value) {
    Place(std::move(value), false);
    return true;
  }

  bool Open(Json&& container) {
    if (static_cast<int>(open_.size()) >= options_.max_depth) {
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

  const ParseOptions& options_;
  Json root_;
  // The objects and arrays being filled, outermost first. Their addresses stay
  // put: nothing is added to a container while a child of it is open.
  std::vector<Json*> open_;
  std::string key_;
  bool complete_ = false;
  bool error_after_document_ = false;
  bool too_deep_ = false;
  std::string error_;
};

Error Invalid(std::string cause) { return Error("invalid json", Error(std::move(cause))); }

// Texts this long may carry file bytes; their long plain strings are set
// aside before parsing.
constexpr std::size_t kSetAsideFrom = 64 * 1024;
constexpr std::size_t kLongString = 4096;

template <class Json>
Expected<Json> RunParser(std::string_view text, bool* more, const ParseOptions& options);

// Runs the parser; on success *more tells whether anything follows the
// document.
template <class Json>
Expected<Json> Parse(std::string_view text, bool* more, const ParseOptions& options) {
  // The parser takes a NUL byte for the end of the input, so whatever
  // follows one would pass unseen; JSON text never holds one.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Fail(Invalid("a NUL byte at offset " + std::to_string(nul)));
  }
  if (text.size() >= kSetAsideFrom) {
    LongStrings aside = SetAsideLongStrings(text, kLongString);
    if (!aside.pieces.empty()) {
      std::size_t ordinal = 0;
      std::size_t next = 0;
      ParseOptions cut = options;
      cut.on_string = [&](std::string& value) {
        if (next < aside.pieces.size() && aside.pieces[next].ordinal == ordinal) {
          value.assign(aside.pieces[next++].bytes);
        }
        ++ordinal;
        if (options.on_string) options.on_string(value);
      };
      auto doc = RunParser<Json>(aside.text, more, cut);
      if (doc) return doc;
      // Parsed again whole, so that the message's places are the text's own.
    }
  }
  return RunParser<Json>(text, more, options);
}

template <class Json>
Expected<Json> RunParser(std::string_view text, bool* more, const ParseOptions& options) {
  DocumentBuilder<Json> builder(options);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true);
  } catch (const typename Json::exception& e) {
    return Fail(Invalid(Untagged(e.what())));
  }
  if (ok) {
    *more = false;
    return std::move(builder.root());
  }
  if (builder.too_deep()) {
    return Fail(Invalid("nesting deeper than " + std::to_string(options.max_depth) + " levels"));
  }
  if (builder.error_after_document()) {
    *more = true;
    return std::move(builder.root());
  }
  return Fail(Invalid(builder.error()));
}

}  // namespace

Expected<json> ParseJSON(std::string_view text, const ParseOptions& options) {
  bool more = false;
  auto doc = Parse<json>(text, &more, options);
  if (doc && more) return Fail("invalid json", ErrDataAfterDocument);
  return doc;
}

Expected<json> ParseFirstJSON(std::string_view text, bool* more, const ParseOptions& options) {
  return Parse<json>(text, more, options);
}

bool NestsDeeperThan(const json& v, int max_depth) {
  if (!v.is_structured()) return false;
  if (max_depth < 1) return true;
  std::vector<std::pair<json::const_iterator, json::const_iterator>> open;
  open.emplace_back(v.cbegin(), v.cend());
  while (!open.empty()) {
    auto& [it, end] = open.back();
    if (it == end) {
      open.pop_back();
      continue;
    }
    const json& item = *it;
    ++it;
    if (!item.is_structured()) continue;
    if (open.size() >= static_cast<std::size_t>(max_depth)) return true;
    open.emplace_back(item.cbegin(), item.cend());
  }
  return false;
}

Expected<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text,
                                                  const ParseOptions& options) {
  bool more = false;
  auto doc = Parse<nlohmann::ordered_json>(text, &more, options);
  if (doc && more) return Fail("invalid json", ErrDataAfterDocument);
  return doc;
}

}  // namespace base
