/*
 * Turns one line of JSON into a sessionEnvelope by pulling tokens one at a time, with no document
 * tree in between. decodeSessionEnvelope runs the outer loop: it reads a member name, matches it
 * to a field, reads the first token of the value and hands that token to decodeField. Each decoder
 * below gets such a first token and must read on to the end of that value, because they share one
 * token stream and the next read has to land on the next member or item. The first error ends the
 * decode and travels up unchanged.
 */
#include "desktop/internal/qm/session_envelope_decode.h"

#include <array>
#include <charconv>

#include "base/gotext/quote.h"
#include "base/json/one_value.h"
#include "base/json/tokens.h"

namespace qm {
namespace {

using base::JSONToken;

// Longer member names match no field; they are kept cut.
constexpr std::size_t kKeepKey = 256;

// Folds A to Z only; other bytes, UTF-8 sequences included, must match as they are.
bool asciiFoldEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The field a member names: the exact name, else one equal ignoring case.
template <std::size_t N>
std::optional<std::string_view> fieldNamed(const std::array<std::string_view, N>& fields,
                                           std::string_view key) {
  // The exact pass covers the whole table before any folded match is tried. The view returned
  // points into the table and not into key, so "Kind" comes back as "kind" and callers can compare
  // it with lower-case literals.
  for (std::string_view f : fields) {
    if (f == key) return f;
  }
  for (std::string_view f : fields) {
    if (asciiFoldEqual(f, key)) return f;
  }
  return std::nullopt;
}

// A name added here needs its own branch in decodeField, which treats whatever it does not
// recognise as the frame.
constexpr std::array<std::string_view, 14> kEnvelopeFields = {
    "v",    "kind",  "namespace", "session",  "uid",    "inputKinds", "frame",
    "line", "input", "joined",    "accepted", "reason", "recovered",  "recovery"};
// Each of these needs a branch in decodeRecovery; without one, a nested value would stay unread
// and its inner tokens be taken for member names.
constexpr std::array<std::string_view, 3> kRecoveryFields = {"state", "frames", "positions"};
constexpr std::array<std::string_view, 3> kPositionFields = {"run", "seq", "stream"};

// Holds the token stream and the reads of plain values. In string, boolean and integer a null
// succeeds and leaves the target as it was, so "reason":"x" followed by "reason":null still gives
// "x", while a repeated non-null value overwrites the earlier one.
class reader {
 public:
  explicit reader(std::string_view text) : tokens_(base::SourceOf(text)) {}

  // Lent out so that the frame outliner reads on from the current position of this same stream.
  base::JSONTokens& tokens() { return tokens_; }

  base::Expected<JSONToken> next(std::size_t keep = std::numeric_limits<std::size_t>::max()) {
    return tokens_.Next(keep);
  }

  // A number is shown with its text, since the kind alone would not explain why 1.0 does not fit
  // an int.
  static base::Error typeError(const JSONToken& got, std::string_view field,
                               std::string_view type) {
    std::string what(base::DescribeToken(got.kind));
    if (got.kind == JSONToken::kNumber) what = "number " + got.text;
    return base::Error("json: cannot decode " + what + " into field " + std::string(field) +
                       " of type " + std::string(type));
  }

  base::Expected<> skip(const JSONToken& first) { return base::SkipJSONValue(tokens_, first); }

  base::Expected<> string(const JSONToken& t, std::string_view field, std::string& out) {
    if (t.kind == JSONToken::kNull) return {};
    if (t.kind != JSONToken::kString) return fail(t, field, "string");
    out = t.text;
    return {};
  }

  base::Expected<> boolean(const JSONToken& t, std::string_view field, bool& out) {
    if (t.kind == JSONToken::kNull) return {};
    if (t.kind != JSONToken::kTrue && t.kind != JSONToken::kFalse) return fail(t, field, "bool");
    out = t.kind == JSONToken::kTrue;
    return {};
  }

  template <class Int>
  base::Expected<> integer(const JSONToken& t, std::string_view field, std::string_view type,
                           Int& out) {
    if (t.kind == JSONToken::kNull) return {};
    // A number whose text was cut is refused, as the digits left would parse to a different value.
    if (t.kind != JSONToken::kNumber || t.truncated) return fail(t, field, type);
    // Parsed into a local so that a refused number leaves out untouched: for 1.0 the parse stores
    // 1 before the check on end turns it down.
    Int n{};
    auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), n);
    // from_chars stops at the first character it cannot use, so both tests are needed. ec catches
    // a value out of range, or -1 for an unsigned type; end catches leftovers, as in 1.0 or 1e3,
    // where it stops after the 1.
    if (ec != std::errc() || end != t.text.data() + t.text.size()) return fail(t, field, type);
    out = n;
    return {};
  }

 private:
  // Reads past the whole offending value before reporting. If that value is itself malformed JSON,
  // the syntax error is returned in place of the type mismatch.
  base::Expected<> fail(const JSONToken& t, std::string_view field, std::string_view type) {
    base::Error err = typeError(t, field, type);
    if (base::Expected<> skipped = skip(t); !skipped) return skipped;
    return base::Fail(std::move(err));
  }

  base::JSONTokens tokens_;
};

base::Error unknownField(std::string_view key) {
  return base::Error("json: unknown field " + base::QuoteCut(key));
}

// A null item leaves out at its defaults; its Seq of 0 then makes validRecovery refuse the line.
base::Expected<> decodePosition(reader& r, const JSONToken& first, sessionRecoveryPosition& out) {
  if (first.kind == JSONToken::kNull) return {};
  if (first.kind != JSONToken::kBeginObject) {
    base::Error err = reader::typeError(first, "recovery.positions", "sessionRecoveryPosition");
    (void)r.skip(first);
    return base::Fail(std::move(err));
  }
  for (;;) {
    base::Expected<JSONToken> key = r.next(kKeepKey);
    if (!key) return base::Fail(key.error());
    if (key->kind == JSONToken::kEndObject) return {};
    std::optional<std::string_view> f = fieldNamed(kPositionFields, key->text);
    if (!f) return base::Fail(unknownField(key->text));
    base::Expected<JSONToken> v = r.next();
    if (!v) return base::Fail(v.error());
    // Starts as success. The field came from kPositionFields, so exactly one of the branches below
    // runs and sets it.
    base::Expected<> got;
    if (*f == "run") got = r.integer(*v, "recovery.positions.run", "uint64", out.Run);
    if (*f == "seq") got = r.integer(*v, "recovery.positions.seq", "uint64", out.Seq);
    if (*f == "stream") got = r.string(*v, "recovery.positions.stream", out.Stream);
    if (!got) return got;
  }
}

base::Expected<> decodeRecovery(reader& r, const JSONToken& first,
                                std::optional<sessionRecovery>& out) {
  if (first.kind == JSONToken::kNull) {
    out.reset();
    return {};
  }
  if (first.kind != JSONToken::kBeginObject) {
    base::Error err = reader::typeError(first, "recovery", "sessionRecovery");
    (void)r.skip(first);
    return base::Fail(std::move(err));
  }
  // A second "recovery" object is merged into the first: {"state":"failed"} followed by
  // {"frames":0} yields both values.
  if (!out) out.emplace();
  for (;;) {
    base::Expected<JSONToken> key = r.next(kKeepKey);
    if (!key) return base::Fail(key.error());
    if (key->kind == JSONToken::kEndObject) return {};
    std::optional<std::string_view> f = fieldNamed(kRecoveryFields, key->text);
    if (!f) return base::Fail(unknownField(key->text));
    base::Expected<JSONToken> v = r.next();
    if (!v) return base::Fail(v.error());
    base::Expected<> got;
    if (*f == "state") got = r.string(*v, "recovery.state", out->State);
    if (*f == "frames") got = r.integer(*v, "recovery.frames", "int", out->Frames);
    if (*f == "positions") {
      // Null and [] differ later: without a list validRecovery makes no count check, while an
      // empty list has to agree with frames being 0.
      if (v->kind == JSONToken::kNull) {
        out->Positions.reset();
      } else if (v->kind != JSONToken::kBeginArray) {
        got = base::Fail(reader::typeError(*v, "recovery.positions", "[]sessionRecoveryPosition"));
        (void)r.skip(*v);
      } else {
        // Unlike the recovery object around it, a repeated list starts afresh and drops the
        // earlier positions.
        out->Positions.emplace();
        for (;;) {
          base::Expected<JSONToken> item = r.next();
          if (!item) return base::Fail(item.error());
          if (item->kind == JSONToken::kEndArray) break;
          sessionRecoveryPosition p;
          if (base::Expected<> one = decodePosition(r, *item, p); !one) return one;
          out->Positions->push_back(std::move(p));
        }
      }
    }
    if (!got) return got;
  }
}

base::Expected<> decodeInputKinds(reader& r, const JSONToken& first,
                                  std::vector<std::string>& out) {
  if (first.kind == JSONToken::kNull) {
    out.clear();
    return {};
  }
  if (first.kind != JSONToken::kBeginArray) {
    base::Error err = reader::typeError(first, "inputKinds", "[]string");
    (void)r.skip(first);
    return base::Fail(std::move(err));
  }
  out.clear();
  for (;;) {
    base::Expected<JSONToken> item = r.next();
    if (!item) return base::Fail(item.error());
    if (item->kind == JSONToken::kEndArray) return {};
    // A fresh string for each item, so a null item is stored as "" and does not inherit the text
    // before it.
    std::string s;
    if (base::Expected<> got = r.string(*item, "inputKinds", s); !got) return got;
    out.push_back(std::move(s));
  }
}

// Null has two meanings here: plain strings, numbers and bools keep their value, while inputKinds,
// accepted, recovery and frame are emptied.
base::Expected<> decodeField(reader& r, std::string_view field, const JSONToken& v,
                             sessionEnvelope& e) {
  if (field == "v") return r.integer(v, "v", "int", e.V);
  if (field == "kind") return r.string(v, "kind", e.Kind);
  if (field == "namespace") return r.string(v, "namespace", e.Namespace);
  if (field == "session") return r.string(v, "session", e.Session);
  if (field == "uid") return r.string(v, "uid", e.UID);
  if (field == "inputKinds") return decodeInputKinds(r, v, e.InputKinds);
  if (field == "line") return r.integer(v, "line", "int64", e.Line);
  if (field == "input") return r.integer(v, "input", "int64", e.Input);
  if (field == "joined") return r.integer(v, "joined", "int64", e.Joined);
  if (field == "accepted") {
    // Handled before r.boolean, which would accept the null and leave b false, making an absent
    // answer look like a refusal.
    if (v.kind == JSONToken::kNull) {
      e.Accepted.reset();
      return {};
    }
    bool b = false;
    if (base::Expected<> got = r.boolean(v, "accepted", b); !got) return got;
    e.Accepted = b;
    return {};
  }
  if (field == "reason") return r.string(v, "reason", e.Reason);
  if (field == "recovered") return r.boolean(v, "recovered", e.Recovered);
  if (field == "recovery") return decodeRecovery(r, v, e.Recovery);
  // The frame is taken as any JSON value; only an object gets an outline,
  // anything else is judged by the frame rules later.
  e.Frame.reset();
  if (v.kind != JSONToken::kBeginObject) return r.skip(v);
  // The opening brace is already taken, so it is passed along as v and the outliner continues from
  // the token after it.
  base::Expected<attachjsonl::FrameOutline> outline = attachjsonl::OutlineFrameFrom(r.tokens(), v);
  if (!outline) return base::Fail(outline.error());
  e.Frame = std::move(*outline);
  return {};
}

}  // namespace

envelopeDecode decodeSessionEnvelope(std::string_view line) {
  envelopeDecode out;
  // Sets Fault and Err together; ParseSessionLine dereferences Err on kDecode without testing it.
  auto fault = [&](base::Error err) {
    out.Fault = envelopeFault::kDecode;
    out.Err = std::move(err);
    return out;
  };
  reader r(line);
  base::Expected<JSONToken> first = r.next(0);
  if (!first) return fault(first.error());
  // An empty or blank line ends up here.
  if (first->kind == JSONToken::kEnd) return fault(base::Error("unexpected end of JSON input"));
  // A bare null is let through as an envelope with no members; its V stays 0, so the version check
  // refuses it.
  if (first->kind != JSONToken::kBeginObject && first->kind != JSONToken::kNull) {
    base::Error err = reader::typeError(*first, "(the envelope)", "sessionEnvelope");
    if (base::Expected<> skipped = r.skip(*first); !skipped) return fault(skipped.error());
    return fault(err);
  }
  if (first->kind == JSONToken::kBeginObject) {
    for (;;) {
      base::Expected<JSONToken> key = r.next(kKeepKey);
      if (!key) return fault(key.error());
      if (key->kind == JSONToken::kEndObject) break;
      // A cut name is refused before matching, since what was kept is not the whole name.
      std::optional<std::string_view> field =
          key->truncated ? std::nullopt : fieldNamed(kEnvelopeFields, key->text);
      if (!field) return fault(unknownField(key->text));
      // Stored before the value is read and in the sender's spelling. "recovery":null therefore
      // counts as present, and "Kind" fills Env.Kind but is recorded as "Kind", which the key
      // lists of the validators do not allow.
      out.Decoded.Keys.insert(key->text);
      // Only the kind is ever quoted back: keep enough of it for that.
      std::size_t keep =
          *field == "kind" ? base::kQuoteCutMax + 8 : std::numeric_limits<std::size_t>::max();
      base::Expected<JSONToken> value = r.next(keep);
      if (!value) return fault(value.error());
      if (base::Expected<> got = decodeField(r, *field, *value, out.Decoded.Env); !got) {
        return fault(got.error());
      }
    }
  }
  // A second value and trailing text that is not JSON get the same fault, with no Err; trailing
  // blanks pass.
  base::Expected<JSONToken> after = r.next(0);
  if (!after || after->kind != JSONToken::kEnd) out.Fault = envelopeFault::kMoreThanOne;
  return out;
}

}  // namespace qm
