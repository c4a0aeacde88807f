/*
 * Routes one named page call to the store operation behind it and encodes the answer as JSON.
 * Unknown names are refused first; agent calls then branch off and resolve their store from the
 * origin and namespace arguments, while the others read the device status and derive the store
 * from it and an optional scope argument. That argument's position differs from call to call, so
 * the indexes here must stay in step with what the page sends.
 */
#include "desktop/internal/qm/credentials/call.h"

#include <algorithm>

#include "base/json/record.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/credentials/references.h"
#include "desktop/internal/qm/credentials/view.h"
#include "desktop/internal/qm/credentials/who.h"
#include "desktop/internal/qm/credentials/writes.h"

namespace qm::credentials {

bool isFunction(std::string_view fn) { return std::ranges::find(Functions, fn) != Functions.end(); }

// Absent, malformed and truly empty arguments all come back empty, so callers cannot tell them
// apart and treat empty as no value.
std::string stringArg(const std::vector<RawArg>& args, std::size_t n) {
  if (n >= args.size() || !args[n]) return "";
  base::Expected<std::string> s = base::DecodeJSON<std::string>(*args[n]);
  return s ? *s : std::string();
}

std::string rawArg(const std::vector<RawArg>& args, std::size_t n) {
  return n < args.size() && args[n] ? *args[n] : std::string();
}

namespace {

// Keeps an absent argument distinct from an empty one, which rawArg merges, so pageScope can see
// that no scope was sent.
RawArg scopeArg(const std::vector<RawArg>& args, std::size_t n) {
  return n < args.size() ? args[n] : std::nullopt;
}

// The store a call names; none at all when the device status could not be
// read, whatever the page asked for.
Who scopeOf(const std::optional<devicestatus::Status>& status, const Who& primary,
            const std::vector<RawArg>& args, std::size_t n) {
  if (!status) return Who{};
  return pageScope(*status, primary, scopeArg(args, n));
}

std::string encode(const Outcome& o) { return base::EncodeJSON(o); }

std::string agentCall(const base::Context& ctx, const apiread::Exchange& send,
                      const WriteGate& gate, std::string_view fn, const std::vector<RawArg>& args) {
  auto [who, read] = agentCredentialWho(ctx, send, stringArg(args, 0), stringArg(args, 1));
  if (fn == "agentCredentials") return EncodeView(read ? Read(ctx, send, who) : unreadableView());
  if (fn == "agentCredentialIntegration") {
    return EncodeIntegration(ReadIntegration(ctx, send, who, stringArg(args, 2)));
  }
  std::string subject = stringArg(args, 2);
  // The empty check is needed because an unresolved store and a missing argument would otherwise
  // match as two empty subjects. Past this line the page's subject equals the store's, for example
  // user:ana on both sides; the two reads above return before the comparison and are not held to
  // it.
  if (who.Subject.empty() || subject != who.Subject) return encode(notTaken());
  if (fn == "createAgentCredential") {
    return encode(Create(ctx, send, gate, who, stringArg(args, 3), rawArg(args, 4)));
  }
  if (fn == "deleteAgentCredential") {
    return encode(deleteAt(ctx, send, gate, who, stringArg(args, 3), stringArg(args, 4)));
  }
  // Only rollbackAgentCredential is left here, since Call passes on just the five agent names.
  return encode(rollback(ctx, send, gate, who, stringArg(args, 3), stringArg(args, 4)));
}

}  // namespace

std::string Call(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                 std::string_view fn, const std::vector<RawArg>& args) {
  if (!isFunction(fn)) return encode(notTaken());
  if (fn == "agentCredentials" || fn == "createAgentCredential" || fn == "deleteAgentCredential" ||
      fn == "rollbackAgentCredential" || fn == "agentCredentialIntegration") {
    return agentCall(ctx, send, gate, fn, args);
  }

  std::optional<devicestatus::Status> status =
      apiread::ReadDeviceStatus(ctx, send, credentialDeviceStatus);
  if (!status && fn == "credentials") return EncodeView(unreadableView());
  Who primary = status ? pageWho(*status) : Who{};

  if (fn == "credentials") {
    View v = Read(ctx, send, primary);
    // Status can be dereferenced here because this call has already returned if there was none.
    if (primary.SignedIn() && localStoreAllowed(*status)) {
      v.Local = std::make_shared<View>(Read(ctx, send, thisDevice()));
    }
    return EncodeView(v);
  }
  if (fn == "createCredential") {
    Who who = scopeOf(status, primary, args, 2);
    return encode(Create(ctx, send, gate, who, stringArg(args, 0), rawArg(args, 1)));
  }
  if (fn == "createCredentialIn") {
    Who who = scopeOf(status, primary, args, 3);
    if (!who.SignedIn()) return encode(notTaken());
    return encode(
        CreateIn(ctx, send, gate, who, stringArg(args, 0), stringArg(args, 1), rawArg(args, 2)));
  }
  if (fn == "deleteCredential") {
    Who who = scopeOf(status, primary, args, 3);
    std::string rowOrigin = stringArg(args, 2);
    // A row without an origin counts as the control plane's, so it matches a store that is not
    // this device; a named origin must equal the resolved one. With who at hub, empty and hub pass
    // while other is refused, so a row listed from one named store cannot delete a namesake in
    // another.
    bool matches = rowOrigin.empty() ? !who.OnThisDevice() : rowOrigin == who.Origin;
    if (!matches) return encode(notTaken());
    return encode(Delete(ctx, send, gate, who, stringArg(args, 0), stringArg(args, 1)));
  }
  if (fn == "updateCredentialSecret") {
    Who who = scopeOf(status, primary, args, 1);
    return encode(Update(ctx, send, gate, who, rawArg(args, 0)));
  }
  if (fn == "credentialIntegration") {
    Who who = scopeOf(status, primary, args, 1);
    return EncodeIntegration(ReadIntegration(ctx, send, who, stringArg(args, 0)));
  }
  if (fn == "updateCredentialIntegration") {
    Who who = scopeOf(status, primary, args, 1);
    return encode(UpdateIntegration(ctx, send, gate, who, rawArg(args, 0)));
  }
  // credentialSecretReferences
  Who who = scopeOf(status, primary, args, 1);
  // A name in Functions without a branch above ends up here, so a new call needs its own branch as
  // well as its entry in that list.
  return base::EncodeJSON(ReadReferences(ctx, send, who, stringArg(args, 0)));
}

}  // namespace qm::credentials
