/*
 * Works out which store a page call acts on, from the device status and sometimes a scope the page
 * names. WhoOf finds a usable signed-in origin, pageWho falls back on this device, and pageScope
 * checks the page's choice against those results. agentCredentialWho takes an origin and namespace
 * instead and confirms the login. An empty Who means no store; the bool beside it in WhoNow and
 * agentCredentialWho is false only when the device status could not be read.
 */
#include "desktop/internal/qm/credentials/who.h"

#include "base/json/record.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/subject_stamp.h"

namespace qm::credentials {

// Leaves out writeConnection, which operator== does compare, so a new connection to the same store
// is still the same scope.
bool Who::SameScope(const Who& other) const {
  return Origin == other.Origin && Namespace == other.Namespace && Subject == other.Subject &&
         ConsoleURL == other.ConsoleURL;
}

// thisDevice has an origin and a namespace, so HasStore alone would count it as signed in.
bool Who::SignedIn() const { return HasStore() && Origin != "self"; }

bool Who::OnThisDevice() const { return Origin == "self"; }

const base::FieldSet<Who>& Who::JSONFields() {
  using T = Who;
  static const base::FieldSet<T> fields{
      {"origin", &T::Origin},
      {"namespace", &T::Namespace},
      {"subject", &T::Subject},
      {"consoleUrl", &T::ConsoleURL},
  };
  return fields;
}

const Who& thisDevice() {
  static const Who device{.Origin = "self", .Namespace = "local", .Subject = "user:local"};
  return device;
}

// An absent LocalStoreDenied counts as allowed.
bool localStoreAllowed(const devicestatus::Status& status) {
  return !status.LocalStoreDenied.value_or(false);
}

namespace {

std::string subjectOf(const devicestatus::Origin& o) {
  return StampedSubject(o.Subject.empty() ? o.User : o.Subject);
}

}  // namespace

Who WhoOf(const devicestatus::Status& status) {
  for (const devicestatus::Origin& o : status.Origins) {
    // An incomplete origin is skipped and does not end the search, so a later complete one can
    // still be chosen.
    if (o.Name.empty() || o.URL.empty() || o.DefaultNamespace.empty() || !o.LoggedIn) continue;
    return Who{.Origin = o.Name,
               .Namespace = o.DefaultNamespace,
               .Subject = subjectOf(o),
               .ConsoleURL = o.URL,
               .writeConnection = o.WriteConnection};
  }
  return Who{};
}

Who pageWho(const devicestatus::Status& status) {
  Who primary = WhoOf(status);
  if (primary.SignedIn()) return primary;
  // WhoOf also comes back empty for a login that lacks a URL or default namespace. Such a login
  // still blocks the fallback, so the answer is then no store and not this device.
  bool anyLoggedIn = false;
  for (const devicestatus::Origin& o : status.Origins) anyLoggedIn = anyLoggedIn || o.LoggedIn;
  if (localStoreAllowed(status) && !anyLoggedIn) return thisDevice();
  return Who{};
}

std::pair<Who, bool> WhoNow(const base::Context& ctx, const apiread::Exchange& send) {
  std::optional<devicestatus::Status> status =
      apiread::ReadDeviceStatus(ctx, send, credentialDeviceStatus);
  if (!status) return {Who{}, false};
  return {pageWho(*status), true};
}

namespace {

// Ignores ConsoleURL, unlike SameScope, so a differing URL from the page does not prevent a match.
bool sameNames(const Who& a, const Who& b) {
  return a.Origin == b.Origin && a.Namespace == b.Namespace && a.Subject == b.Subject;
}

}  // namespace

Who pageScope(const devicestatus::Status& status, const Who& primary,
              const std::optional<std::string>& raw) {
  if (!raw) return primary;
  base::Expected<Who> named = base::DecodeJSON<Who>(*raw);
  if (!named) return Who{};
  named->writeConnection.clear();
  if (named->Origin.empty() || named->Namespace.empty() || named->Subject.empty()) return Who{};
  // The decoded value is only compared and never returned, so the URL and write connection come
  // from primary or thisDevice.
  if (sameNames(*named, thisDevice()) && localStoreAllowed(status)) return thisDevice();
  if (sameNames(*named, primary)) return primary;
  return Who{};
}

std::pair<Who, bool> agentCredentialWho(const base::Context& ctx, const apiread::Exchange& send,
                                        std::string_view origin, std::string_view ns) {
  // Needs no device status: self pairs only with local, and the next line rejects local under
  // another origin.
  if (origin == "self") return {ns == "local" ? thisDevice() : Who{}, true};
  if (origin.empty() || ns.empty() || ns == "local") return {Who{}, true};
  std::optional<devicestatus::Status> status =
      apiread::ReadDeviceStatus(ctx, send, credentialDeviceStatus);
  if (!status) return {Who{}, false};
  for (const devicestatus::Origin& o : status->Origins) {
    // DefaultNamespace is not required here, unlike in WhoOf, because the caller supplies the
    // namespace.
    if (o.Name != origin || o.URL.empty() || !o.LoggedIn) continue;
    return {Who{.Origin = std::string(origin),
                .Namespace = std::string(ns),
                .Subject = subjectOf(o),
                .ConsoleURL = o.URL,
                .writeConnection = o.WriteConnection},
            true};
  }
  return {Who{}, true};
}

}  // namespace qm::credentials
