// The terms of service the app carries, their released versions, and the
// rule that says whether an earlier acceptance still holds.
//
//   const terms::Document& doc = terms::Current();   // version "3", digest, HTML
//   if (terms::MustReaccept(record.version, record.sha256)) ask();
//
// The markdown starts with a front-matter block naming its version:
//
//   ---
//   version: 3
//   ---
//
// Versions are positive integers written plainly ("3", never "03").
//
// Thread-safety: Current() builds the document once; everything here may be
// called from any thread.
#ifndef INTERNAL_TERMS_TERMS_H_
#define INTERNAL_TERMS_TERMS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::terms {

struct Document {
  std::string Version{};
  std::string SHA256{};
  std::string HTML{};
};

struct Release {
  std::string_view Version;
  std::string_view SHA256;
  bool RequiresReacceptance = false;
};

// The released versions, oldest first.
std::span<const Release> Released();

// The embedded terms. A document without a readable version ends the
// program: it was built wrong.
const Document& Current();

// The embedded markdown and HTML as carried.
std::string_view Markdown();
std::string_view RenderedHTML();

base::Expected<> ValidateVersion(std::string_view v);
base::Expected<std::string> parseVersion(std::string_view markdown);
std::optional<std::int64_t> ordinal(std::string_view v);

bool mustReaccept(std::span<const Release> released, const Document& current,
                  std::string_view acceptedVersion, std::string_view acceptedSHA256);
// mustReaccept over Released() and Current().
bool MustReaccept(std::string_view acceptedVersion, std::string_view acceptedSHA256);

}  // namespace qm::terms

#endif  // INTERNAL_TERMS_TERMS_H_
