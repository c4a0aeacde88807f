// Model-runtime licences: which runtime variants need which publisher's
// licence, and what a model endpoint's list of accepted licences must
// become when the user accepts one.
//
// A model endpoint runs on the variant named by spec.runtime.variant; a
// variant that needs a licence runs only when its name is listed in
// spec.runtime.acceptedLicenses. Accept carries out one acceptance,
// dropping names that the variant does not need, and writes the endpoint
// again after a conflict:
//
//   namespace la = qm::licenseacceptance;
//   la::Catalog catalog = la::Builtin();
//   if (std::string why = catalog.Refusal("e1", "metal", "nvidia-cuda-eula"); !why.empty()) ...
//   base::Expected<la::Outcome> done = catalog.Accept(ctx, endpoint, "nvidia-cuda-eula", io);
//   std::cout << done->Lines("e1", "nvidia-cuda-eula");
//
// Nothing here reads or writes the daemon itself; AcceptIO says how.
//
// Thread-safety: a Catalog is immutable after construction and may be read
// from any thread; Accept calls its AcceptIO functions one at a time on the
// caller's thread.
#ifndef INTERNAL_LICENSEACCEPTANCE_LICENSEACCEPTANCE_H_
#define INTERNAL_LICENSEACCEPTANCE_LICENSEACCEPTANCE_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/backoff/backoff.h"
#include "pkg/api/object.h"

namespace qm::licenseacceptance {

// One publisher's licence.
struct License {
  // The machine name listed in spec.runtime.acceptedLicenses.
  std::string Name{};
  std::string Publisher{};
  std::string Title{};
  // Where the licence text is.
  std::string Page{};
  // The runtime variants that need it.
  std::vector<std::string> Variants{};
  // Known, but no longer needed by anything.
  bool Retired = false;

  bool operator==(const License&) const = default;
};

// How a list of accepted licences compares with what a variant needs.
struct Result {
  std::string Variant{};
  // The variant is not in the catalogue; Variants then lists the known ones.
  bool UnknownVariant = false;
  std::vector<std::string> Variants{};
  // Licences are listed but no variant is named.
  bool VariantMissing = false;
  std::vector<License> Missing{};
  // Listed, known, not retired, and not needed by the variant.
  std::vector<License> Unneeded{};
  std::vector<License> Retired{};
  // Listed names the catalogue does not know.
  std::vector<std::string> Unknown{};
  // Names listed more than once, each once.
  std::vector<std::string> Repeated{};

  bool operator==(const Result&) const = default;
};

// What Accept did.
struct Outcome {
  // A write was made.
  bool Changed = false;
  // Names dropped from the list.
  std::vector<std::string> Removed{};
  std::string Variant{};
  // Why nothing was done; empty otherwise.
  std::string Refusal{};

  bool operator==(const Outcome&) const = default;

  // What the user reads; empty for a refusal, which the caller reports.
  std::string Lines(std::string_view name, std::string_view license) const;
};

// How Accept reaches the endpoint.
struct AcceptIO {
  // The endpoint as it is now.
  std::function<base::Expected<api::Object>(const base::Context& ctx)> Read{};
  std::function<base::Expected<>(const base::Context& ctx, const api::Object& obj)> Write{};
  // Whether a write error is a conflict worth another attempt.
  std::function<bool(const base::Error& err)> Conflict{};
  // The most writes to make.
  int Attempts = 1;
  // The waits between attempts.
  backoff::Policy Policy{};
};

// The variant and accepted licences of an endpoint, read leniently.
struct Runtime {
  std::string Variant{};
  std::vector<std::string> Accepted{};
};
Runtime EndpointRuntime(const api::Object& obj);

class Catalog {
 public:
  // Copies both lists.
  Catalog(std::vector<std::string> variants, std::vector<License> licenses);

  // The licence called name, as a copy.
  std::pair<License, bool> Known(std::string_view name) const;
  Result Compare(std::string_view variant, const std::vector<std::string>& names) const;
  // Empty when license may be accepted for variant on the endpoint name,
  // else the sentence that says why not.
  std::string Refusal(std::string_view name, std::string_view variant,
                      std::string_view license) const;
  // The list to write and the names dropped from accepted.
  std::pair<std::vector<std::string>, std::vector<std::string>> ToWrite(
      std::string_view variant, const std::vector<std::string>& accepted,
      std::string_view license) const;
  // Accepts license on obj, writing through io and retrying conflicts on a
  // fresh read. A refusal is an Outcome, not an error.
  base::Expected<Outcome> Accept(const base::Context& ctx, api::Object obj,
                                 std::string_view license, const AcceptIO& io) const;

  // The names sorted by what a variant makes of them.
  struct Shape {
    std::vector<License> kept{};
    std::vector<std::string> unknown{};
    std::vector<License> retired{};
    std::vector<std::string> repeated{};
  };
  Shape shape(const std::vector<std::string>& names) const;

 private:
  std::vector<std::string> variants_;
  std::vector<License> licenses_;
};

// The catalogue this program ships with.
const Catalog& Builtin();

}  // namespace qm::licenseacceptance

#endif  // INTERNAL_LICENSEACCEPTANCE_LICENSEACCEPTANCE_H_
