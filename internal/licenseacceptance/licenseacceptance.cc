/*
 * Decides which licenses a model endpoint must accept for its runtime variant, and records an
 * acceptance in the endpoint object. Compare sorts the accepted names against the catalog, and
 * Refusal and ToWrite both build on it. Accept ties them together in a loop: it judges the current
 * object, writes a changed copy, and after a conflict waits, reads the object again and starts
 * over from the new content.
 */
#include "internal/licenseacceptance/licenseacceptance.h"

#include <algorithm>

#include "base/gotext/quote.h"
#include "base/json/read.h"

namespace qm::licenseacceptance {
namespace {

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string Join(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (const std::string& s : list) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

Catalog::Catalog(std::vector<std::string> variants, std::vector<License> licenses)
    : variants_(std::move(variants)), licenses_(std::move(licenses)) {}

const Catalog& Builtin() {
  static const Catalog builtin({"metal", "vulkan", "cuda"},
                               {License{.Name = "nvidia-cuda-eula",
                                        .Publisher = "NVIDIA",
                                        .Title = "NVIDIA's CUDA Toolkit End User License Agreement",
                                        .Page = "https://docs.nvidia.com/cuda/eula/index.html",
                                        .Variants = {"cuda"},
                                        .Retired = false}});
  return builtin;
}

std::pair<License, bool> Catalog::Known(std::string_view name) const {
  for (const License& l : licenses_) {
    if (l.Name == name) return {l, true};
  }
  return {License{}, false};
}

// Sorts names into groups by their first occurrence; later ones only mark the name as repeated,
// once. Three copies of a known name give one entry in kept and one in repeated. Retired licenses
// are in kept as well as in retired.
Catalog::Shape Catalog::shape(const std::vector<std::string>& names) const {
  Shape s;
  std::vector<std::string> seen;
  for (const std::string& name : names) {
    if (Contains(seen, name)) {
      if (!Contains(s.repeated, name)) s.repeated.push_back(name);
      continue;
    }
    seen.push_back(name);
    auto [license, known] = Known(name);
    if (!known) {
      s.unknown.push_back(name);
      continue;
    }
    // The copy into retired has to come first, because the next line moves the license away.
    if (license.Retired) s.retired.push_back(license);
    s.kept.push_back(std::move(license));
  }
  return s;
}

Result Catalog::Compare(std::string_view variant, const std::vector<std::string>& names) const {
  Shape s = shape(names);
  // These three lists do not depend on the variant, so they are filled in before the early returns
  // and are reported even when the variant is empty or unknown.
  Result r{.Variant = std::string(variant),
           .Retired = s.retired,
           .Unknown = s.unknown,
           .Repeated = s.repeated};
  if (variant.empty()) {
    r.VariantMissing = !names.empty();
    return r;
  }
  if (!Contains(variants_, variant)) {
    r.UnknownVariant = true;
    r.Variants = variants_;
    return r;
  }
  std::vector<std::string> kept_names;
  for (const License& l : s.kept) {
    kept_names.push_back(l.Name);
    // Retired licenses are left out because they already have their own list; a license thus lands
    // in Retired or Unneeded, not both.
    if (!l.Retired && !Contains(l.Variants, variant)) r.Unneeded.push_back(l);
  }
  for (const License& l : licenses_) {
    if (!Contains(kept_names, l.Name) && !l.Retired && Contains(l.Variants, variant)) {
      r.Missing.push_back(l);
    }
  }
  return r;
}

std::string Catalog::Refusal(std::string_view name, std::string_view variant,
                             std::string_view license) const {
  std::vector<std::string> needs;
  if (!variant.empty()) {
    // Comparing against an empty list makes Missing the full set of current licenses the variant
    // needs. A retired license is never in it, so accepting one is refused.
    for (const License& l : Compare(variant, {}).Missing) needs.push_back(l.Name);
  }
  // An empty text means the license may be accepted; Accept relies on this.
  if (Contains(needs, license)) return "";
  std::string out =
      "modelendpoint/" + std::string(name) + " does not need license " + base::Quote(license) + ".";
  if (auto [l, known] = Known(license); known && l.Retired) {
    out = "License " + std::string(license) + " is retired.";
  }
  if (variant.empty()) {
    out += " It names no runtime variant, so it needs no license.";
  } else if (!Contains(variants_, variant)) {
    out += " Its variant " + base::Quote(variant) + " is not recognized.";
  } else if (!needs.empty()) {
    out += " Variant " + std::string(variant) + " needs " + Join(needs, ", ") + ".";
  } else {
    out += " Variant " + std::string(variant) + " needs no license.";
  }
  return out;
}

// Returns the list to store and the names taken out of it, both in their original order and
// without duplicates. If b is needed and a is unknown, accepted {a, b, b} gives {b} and {a}. The
// license is appended without a check of its own, so Refusal has to be asked first, as Accept
// does.
std::pair<std::vector<std::string>, std::vector<std::string>> Catalog::ToWrite(
    std::string_view variant, const std::vector<std::string>& accepted,
    std::string_view license) const {
  Result r = Compare(variant, accepted);
  std::vector<std::string> drop = r.Unknown;
  for (const License& l : r.Retired) drop.push_back(l.Name);
  for (const License& l : r.Unneeded) drop.push_back(l.Name);
  std::vector<std::string> list;
  std::vector<std::string> removed;
  for (const std::string& name : accepted) {
    std::vector<std::string>& into = Contains(drop, name) ? removed : list;
    if (!Contains(into, name)) into.push_back(name);
  }
  if (!Contains(list, license)) list.emplace_back(license);
  return {std::move(list), std::move(removed)};
}

// Reads leniently: a missing or wrongly typed part counts as empty, and list items that are not
// strings are skipped.
Runtime EndpointRuntime(const api::Object& obj) {
  Runtime rt;
  if (!obj.Spec.is_object()) return rt;
  auto it = obj.Spec.find("runtime");
  if (it == obj.Spec.end() || !it->is_object()) return rt;
  rt.Variant = base::FindString(*it, "variant").value_or("");
  auto list = it->find("acceptedLicenses");
  if (list != it->end() && list->is_array()) {
    for (const nlohmann::json& item : *list) {
      if (item.is_string()) rt.Accepted.push_back(item.get<std::string>());
    }
  }
  return rt;
}

base::Expected<Outcome> Catalog::Accept(const base::Context& ctx, api::Object obj,
                                        std::string_view license, const AcceptIO& io) const {
  backoff::Backoff wait = backoff::New(io.Policy);
  // Each pass works everything out anew from obj, since a conflicting writer may have changed the
  // variant or the accepted list.
  for (int attempt = 1;; ++attempt) {
    Runtime rt = EndpointRuntime(obj);
    if (std::string why = Refusal(obj.Metadata.Name, rt.Variant, license); !why.empty()) {
      return Outcome{.Refusal = std::move(why)};
    }
    auto [list, removed] = ToWrite(rt.Variant, rt.Accepted, license);
    // The whole list is compared, not just the presence of the license: {b, b} becomes {b} and is
    // still written, although b was accepted before.
    if (list == rt.Accepted) return Outcome{};

    api::Object next = api::DeepCopy(obj);
    if (!next.Spec.is_object()) next.Spec = nlohmann::json::object();
    nlohmann::json runtime = nlohmann::json::object();
    // Starting from the existing runtime object keeps its other fields, such as the variant; only
    // acceptedLicenses is replaced.
    if (auto it = next.Spec.find("runtime"); it != next.Spec.end() && it->is_object()) {
      runtime = *it;
    }
    runtime["acceptedLicenses"] = list;
    next.Spec["runtime"] = std::move(runtime);

    base::Expected<> wrote = io.Write(ctx, next);
    if (wrote) {
      return Outcome{.Changed = true, .Removed = std::move(removed), .Variant = rt.Variant};
    }
    const base::Error& err = wrote.error();
    // Only a conflict is worth another attempt; other write failures end the loop at once.
    if (!io.Conflict(err)) return base::Fail(err);
    // The limit is tested after the write, so even a limit of 1 or less allows one write, and no
    // wait follows the last attempt.
    if (attempt >= io.Attempts) {
      return base::Fail(base::Error(err.Text() + " (retries exhausted after " +
                                    std::to_string(attempt) + " attempts)")
                            .Also(err));
    }
    if (!wait.Sleep(ctx)) {
      base::Error ended = ctx.Err().value_or(base::ErrCanceled);
      // Both errors are attached, so a caller can recognize the ended context as well as the
      // conflict that led to the wait.
      return base::Fail(base::Error(ended.Text() + "\n" + err.Text()).Also(ended).Also(err));
    }
    // Reading after the wait, not before it, builds the next attempt on the newest content.
    base::Expected<api::Object> fresh = io.Read(ctx);
    if (!fresh) return base::Fail(fresh.error());
    obj = std::move(*fresh);
  }
}

std::string Outcome::Lines(std::string_view name, std::string_view license) const {
  // A refusal changed nothing, so there is no result to report; its reason stays in the Refusal
  // field.
  if (!Refusal.empty()) return "";
  const std::string prefix = "modelendpoint/" + std::string(name);
  if (!Changed) {
    return prefix + " unchanged: " + std::string(license) + " is already accepted\n";
  }
  std::string out = prefix + " accepted " + std::string(license) + "\n";
  for (const std::string& r : Removed) {
    out += prefix + " removed " + r + " from spec.runtime.acceptedLicenses, because variant " +
           Variant + " does not need it\n";
  }
  return out;
}

}  // namespace qm::licenseacceptance
