// The check of a downloaded session record (the session bundle): one JSON
// object whose `format`, `session` and `completeness` members are read and
// whose every other member is skipped unread, whatever its size.
//
//   base::JSONTokens tokens(source);
//   base::Expected<bundleFacts> facts = readBundle(tokens);
//   if (!facts) return Fail(facts.error());  // "the record did not arrive whole: ..."
//   base::Expected<bundleVerdict> verdict = judgeBundle(*facts, uid);
//   if (verdict && *verdict == bundleVerdict::kBox) return "box";
//
// Package-internal.
//
// Thread-safety: pure functions over their arguments.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_BUNDLE_CHECK_H_
#define DESKTOP_INTERNAL_QM_APIREAD_BUNDLE_CHECK_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/tokens.h"

namespace qm::apiread {

// What is read of a bundle's `session` member.
struct bundleSession {
  std::string UID{};
  struct {
    struct {
      std::string Store{};
    } Transcript{};
  } Status{};
};

// What is read of the whole bundle.
struct bundleFacts {
  std::string format{};
  std::optional<bundleSession> session{};
  bool hasCompleteness = false;
  // completeness.transcript.state; empty when missing or malformed.
  std::string transcriptState{};
};

// Reads the bundle from its first token to the end of the input. Fails
// with "the record did not arrive as a document", "the record did not
// arrive whole: <cause>" or "the record did not arrive as one document".
base::Expected<bundleFacts> readBundle(base::JSONTokens& tokens);

// Consumes one JSON value, of any type and size.
base::Expected<> skipBundleValue(base::JSONTokens& tokens);

enum class bundleVerdict {
  // The record may be saved.
  kSave,
  // The transcript lives in a box whose content the record does not carry.
  kBox,
};

// Whether the record belongs to the session uid; else "the record did not
// match this session".
base::Expected<bundleVerdict> judgeBundle(const bundleFacts& facts, std::string_view uid);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_BUNDLE_CHECK_H_
