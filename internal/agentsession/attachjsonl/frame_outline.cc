/*
 * Reads a frame token by token and keeps only a shallow outline of it. OutlineFrame adds the rule
 * that nothing may follow the value, while OutlineFrameFrom works on a reader the caller already
 * holds. Both depend on the shared reader's position: each value must be consumed to its end
 * before the next token can be taken as a member name.
 */
#include "internal/agentsession/attachjsonl/frame_outline.h"

#include <charconv>

#include "base/json/one_value.h"

namespace qm::attachjsonl {
namespace {

// A longer value is kept cut and marked Truncated. Unsigned refuses such a number, but Text
// returns the cut string without saying so.
constexpr std::size_t kKeepValue = 4096;
// Member names longer than any the rules look for are kept cut.
constexpr std::size_t kKeepName = 256;

bool scalar(base::JSONToken::Kind k) {
  return k == base::JSONToken::kString || k == base::JSONToken::kNumber ||
         k == base::JSONToken::kTrue || k == base::JSONToken::kFalse || k == base::JSONToken::kNull;
}

// Reads the members of the object just opened, keeping the plain ones.
base::Expected<> readValues(base::JSONTokens& tokens, OutlineMember& into) {
  for (;;) {
    base::Expected<base::JSONToken> name = tokens.Next(kKeepName);
    if (!name) return base::Fail(name.error());
    if (name->kind == base::JSONToken::kEndObject) return {};
    base::Expected<base::JSONToken> value = tokens.Next(kKeepValue);
    if (!value) return base::Fail(value.error());
    if (scalar(value->kind)) {
      into.Values[name->text] = OutlineValue{value->kind, std::move(value->text), value->truncated};
      continue;
    }
    // A later duplicate wins even when it is not plain: {"run":1,"run":{}} leaves no run, rather
    // than the stale 1.
    into.Values.erase(name->text);
    if (base::Expected<> skipped = base::SkipJSONValue(tokens, *value); !skipped) return skipped;
  }
}

}  // namespace

std::string OutlineMember::Text(std::string_view name) const {
  auto it = Values.find(name);
  if (it == Values.end() || it->second.Kind != base::JSONToken::kString) return {};
  return it->second.Text;
}

// Null counts as absent. A string such as "4", a fraction or a cut literal leaves n empty and
// becomes an error.
base::Expected<std::optional<std::uint64_t>> OutlineMember::Unsigned(std::string_view name) const {
  auto it = Values.find(name);
  if (it == Values.end() || it->second.Kind == base::JSONToken::kNull) return std::nullopt;
  std::optional<std::uint64_t> n;
  if (it->second.Kind == base::JSONToken::kNumber && !it->second.Truncated) {
    n = ParseUnsigned(it->second.Text);
  }
  if (!n) return base::Fail("json: " + std::string(name) + " is not an unsigned integer");
  return n;
}

// The pointer leads into Members, so it lasts only as long as the outline does and is not changed.
const OutlineMember* FrameOutline::Member(std::string_view name) const {
  for (const OutlineMember& m : Members) {
    if (m.Name == name) return &m;
  }
  return nullptr;
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view literal) {
  if (literal.empty() || literal.front() < '0' || literal.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n);
  // Digits must reach the end of the literal: "4.5" and "1e3" stop early and are refused.
  // 18446744073709551616, one above the largest value, fails with a range error.
  if (ec != std::errc() || end != literal.data() + literal.size()) return std::nullopt;
  return n;
}

base::Expected<FrameOutline> OutlineFrameFrom(base::JSONTokens& tokens,
                                              const base::JSONToken& first) {
  if (first.kind != base::JSONToken::kBeginObject) {
    // The value is read to its end before it is refused, so the caller's reader stands behind it.
    // A read error inside it is reported instead of the wrong kind.
    if (base::Expected<> skipped = base::SkipJSONValue(tokens, first); !skipped) {
      return base::Fail(skipped.error());
    }
    return base::Fail("json: the frame is " + std::string(base::DescribeToken(first.kind)) +
                      ", not an object");
  }
  FrameOutline out;
  for (;;) {
    base::Expected<base::JSONToken> name = tokens.Next(kKeepName);
    if (!name) return base::Fail(name.error());
    if (name->kind == base::JSONToken::kEndObject) return out;
    // Keeps no text, because for a value at this level only the kind goes into the outline.
    base::Expected<base::JSONToken> value = tokens.Next(0);
    if (!value) return base::Fail(value.error());
    OutlineMember m{.Name = std::move(name->text), .Kind = value->kind};
    if (value->kind == base::JSONToken::kBeginObject) {
      if (base::Expected<> read = readValues(tokens, m); !read) return base::Fail(read.error());
    } else if (base::Expected<> skipped = base::SkipJSONValue(tokens, *value); !skipped) {
      return base::Fail(skipped.error());
    }
    // A repeated name overwrites the earlier entry in place: {"a":1,"b":2,"a":{}} gives a as an
    // object, then b. The search is linear, so the cost grows with the square of the number of
    // distinct names.
    bool replaced = false;
    for (OutlineMember& had : out.Members) {
      if (had.Name == m.Name) {
        had = std::move(m);
        replaced = true;
        break;
      }
    }
    if (!replaced) out.Members.push_back(std::move(m));
  }
}

base::Expected<FrameOutline> OutlineFrame(std::string_view raw) {
  base::JSONTokens tokens(base::SourceOf(raw));
  base::Expected<base::JSONToken> first = tokens.Next(0);
  if (!first) return base::Fail(first.error());
  if (first->kind == base::JSONToken::kEnd) return base::Fail(base::ErrNoJSONValue);
  base::Expected<FrameOutline> out = OutlineFrameFrom(tokens, *first);
  if (!out) return out;
  base::Expected<base::JSONToken> after = tokens.Next(0);
  // A read error here also means that something other than white space follows the object, so it
  // gets the same answer as a second value.
  if (!after || after->kind != base::JSONToken::kEnd)
    return base::Fail(base::ErrMoreThanOneJSONValue);
  return out;
}

}  // namespace qm::attachjsonl
