/*
 * Reads a session record as a stream of JSON tokens and keeps only the few facts needed to decide
 * what to do with it. readBundle walks one top-level object and fills bundleFacts; judgeBundle
 * then holds those facts against the wanted session and picks a verdict. The readers share one
 * token stream, and each must consume exactly one value, or the next read would start in the wrong
 * place. After a failure the stream may stand in the middle of a value, so an error ends the whole
 * read.
 */
#include "desktop/internal/qm/apiread/bundle_check.h"

#include <functional>
#include <utility>

#include "pkg/api/domain.h"
#include "pkg/api/transcript.h"

namespace qm::apiread {
namespace {

using base::JSONToken;

// Only whether e failed, and why.
template <class T>
base::Expected<> outcome(const base::Expected<T>& e) {
  // Dropping the value lets a reader that returns one be nested in a memberReader, which reports
  // only success or failure.
  if (!e) return base::Fail(e.error());
  return {};
}

// Member names we look for are short; longer ones are only checked.
constexpr std::size_t kKeyKeep = 64;

// The rest of a value whose first token is first.
base::Expected<> skipFrom(base::JSONTokens& tokens, const JSONToken& first) {
  if (first.kind != JSONToken::kBeginObject && first.kind != JSONToken::kBeginArray) return {};
  // A counter instead of recursion, so deep nesting does not use up the call stack. For
  // [1,{"a":2}] depth starts at 1, rises to 2 at the brace, falls back to 1 and reaches 0 at the
  // last bracket.
  for (std::size_t depth = 1; depth > 0;) {
    base::Expected<JSONToken> t = tokens.Next(0);
    if (!t) return base::Fail(t.error());
    if (t->kind == JSONToken::kBeginObject || t->kind == JSONToken::kBeginArray) ++depth;
    if (t->kind == JSONToken::kEndObject || t->kind == JSONToken::kEndArray) --depth;
  }
  return {};
}

base::Error WrongType(const JSONToken& found, std::string_view want, std::string_view what) {
  return base::Error("cannot read " + std::string(base::DescribeToken(found.kind)) + " as " +
                     std::string(want) + " for " + std::string(what));
}

// A string value into out; null leaves out as it is.
base::Expected<> readString(base::JSONTokens& tokens, std::string_view what, std::string& out) {
  base::Expected<JSONToken> t = tokens.Next();
  if (!t) return base::Fail(t.error());
  if (t->kind == JSONToken::kNull) return {};
  if (t->kind != JSONToken::kString) return base::Fail(WrongType(*t, "a string", what));
  out = std::move(t->text);
  return {};
}

// Calls member for each name of an object whose first token is first; the
// callback consumes the value. Null reads as no object (false); any other
// type fails.
using memberReader = std::function<base::Expected<>(const std::string& name)>;
base::Expected<bool> readMembersFrom(base::JSONTokens& tokens, const JSONToken& first,
                                     std::string_view what, const memberReader& member) {
  if (first.kind == JSONToken::kNull) return false;
  if (first.kind != JSONToken::kBeginObject) {
    return base::Fail(WrongType(first, "an object", what));
  }
  for (;;) {
    base::Expected<JSONToken> key = tokens.Next(kKeyKeep);
    if (!key) return base::Fail(key.error());
    if (key->kind == JSONToken::kEndObject) return true;
    // member runs again for a repeated name. Where it calls readString, a later string replaces
    // the earlier one and a later null leaves it.
    if (base::Expected<> ok = member(key->text); !ok) return base::Fail(ok.error());
  }
}

base::Expected<bool> readMembers(base::JSONTokens& tokens, std::string_view what,
                                 const memberReader& member) {
  base::Expected<JSONToken> first = tokens.Next();
  if (!first) return base::Fail(first.error());
  return readMembersFrom(tokens, *first, what, member);
}

base::Expected<std::optional<bundleSession>> readSession(base::JSONTokens& tokens) {
  // The nested callbacks fill this in place, and what they do not find stays empty:
  // {"uid":"u1","status":null} gives a session with UID u1 and an empty store. Only a null session
  // gives nullopt.
  bundleSession s;
  base::Expected<bool> present = readMembers(tokens, "session", [&](const std::string& name) {
    if (name == "uid") return readString(tokens, "session.uid", s.UID);
    if (name != "status") return skipBundleValue(tokens);
    return outcome(readMembers(tokens, "session.status", [&](const std::string& name) {
      if (name != "transcript") return skipBundleValue(tokens);
      return outcome(readMembers(tokens, "session.status.transcript", [&](const std::string& name) {
        if (name != "store") return skipBundleValue(tokens);
        return readString(tokens, "session.status.transcript.store", s.Status.Transcript.Store);
      }));
    }));
  });
  if (!present) return base::Fail(present.error());
  if (!*present) return std::optional<bundleSession>();
  return std::optional(std::move(s));
}

// completeness.transcript.state, read leniently: a transcript or state of
// another type leaves state empty, though the value must still be JSON.
base::Expected<> readTranscriptState(base::JSONTokens& tokens, std::string& state) {
  base::Expected<JSONToken> first = tokens.Next();
  if (!first) return base::Fail(first.error());
  // Unlike in readString, a wrong type is no failure here, but its value must still be consumed in
  // full before the next name is read.
  if (first->kind != JSONToken::kBeginObject) return skipFrom(tokens, *first);
  return outcome(readMembersFrom(tokens, *first, "completeness.transcript",
                                 [&](const std::string& name) -> base::Expected<> {
                                   if (name != "state") return skipBundleValue(tokens);
                                   base::Expected<JSONToken> v = tokens.Next();
                                   if (!v) return base::Fail(v.error());
                                   // A null or any other type clears a state read earlier. Moving
                                   // the text out leaves v's kind alone, and the kind is all that
                                   // skipFrom looks at.
                                   state = v->kind == JSONToken::kString ? std::move(v->text) : "";
                                   return skipFrom(tokens, *v);
                                 }));
}

// These three tell apart input that does not begin as an object, input that goes on after the
// object, and a readable record that is not the one asked for.
const base::Error kNotADocument{"the record did not arrive as a document"};
const base::Error kNotOneDocument{"the record did not arrive as one document"};
const base::Error kNotThisSession{"the record did not match this session"};

// Wraps a failure between the opening and the closing brace, be it broken JSON or a wrong type in
// a member that is read.
base::Error notWhole(const base::Error& cause) {
  return base::Error("the record did not arrive whole", cause);
}

}  // namespace

base::Expected<> skipBundleValue(base::JSONTokens& tokens) {
  // Only token kinds matter when skipping, hence no text is asked for.
  base::Expected<JSONToken> first = tokens.Next(0);
  if (!first) return base::Fail(first.error());
  return skipFrom(tokens, *first);
}

base::Expected<bundleFacts> readBundle(base::JSONTokens& tokens) {
  base::Expected<JSONToken> open = tokens.Next(0);
  // A failed token and a value of another type end in the same error; the token's own error is not
  // passed on.
  if (!open || open->kind != JSONToken::kBeginObject) return base::Fail(kNotADocument);
  bundleFacts facts;
  for (;;) {
    base::Expected<JSONToken> key = tokens.Next(kKeyKeep);
    if (!key) return base::Fail(notWhole(key.error()));
    if (key->kind == JSONToken::kEndObject) break;
    base::Expected<> read;
    // Members may come in any order, because nothing is judged until the object is complete.
    if (key->text == "format") {
      read = readString(tokens, "format", facts.format);
    } else if (key->text == "session") {
      base::Expected<std::optional<bundleSession>> s = readSession(tokens);
      if (s) facts.session = std::move(*s);
      read = outcome(s);
    } else if (key->text == "completeness") {
      std::string state;
      base::Expected<bool> present =
          readMembers(tokens, "completeness", [&](const std::string& name) {
            if (name != "transcript") return skipBundleValue(tokens);
            return readTranscriptState(tokens, state);
          });
      // A null completeness counts as absent, while an empty object counts as present with an
      // empty state.
      if (present) {
        facts.hasCompleteness = *present;
        facts.transcriptState = std::move(state);
      }
      read = outcome(present);
    } else {
      read = skipBundleValue(tokens);
    }
    if (!read) return base::Fail(notWhole(read.error()));
  }
  // The closing brace alone is not enough: {}{} fails here, because only the end of the input may
  // follow.
  base::Expected<JSONToken> after = tokens.Next(0);
  if (!after || after->kind != JSONToken::kEnd) return base::Fail(kNotOneDocument);
  return facts;
}

base::Expected<bundleVerdict> judgeBundle(const bundleFacts& facts, std::string_view uid) {
  const std::string want_format = std::string(api::APIGroupDomain()) + "/agent-session-bundle/v1";
  // An empty uid is refused by its own test: a record without session.uid leaves UID empty, and
  // the two would compare equal.
  if (facts.format != want_format || !facts.session || uid.empty() || facts.session->UID != uid ||
      !facts.hasCompleteness) {
    return base::Fail(kNotThisSession);
  }
  const std::string store =
      api::AgentSessionTranscriptStoreOrDefault(facts.session->Status.Transcript.Store);
  // Both conditions are needed. With the store resolved to box, the state unavailable gives kBox,
  // while a missing or non-string state reads as empty and gives kSave.
  if ((store.empty() || store == "box") && facts.transcriptState == "unavailable") {
    return bundleVerdict::kBox;
  }
  return bundleVerdict::kSave;
}

}  // namespace qm::apiread
