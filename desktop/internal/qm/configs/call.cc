/*
 * Routes a page call by its name to one operation and encodes the answer. Call first reads the
 * current store, then turns away an unread store, a missing sign-in and a first argument that
 * names another store, in that order, before an operation runs. The two list calls fail as a View
 * and the other store calls as an Outcome, so failedCall picks the shape by name. Operations
 * receive the store just read, not the one the page sent, and those that write also receive the
 * gate.
 */
#include "desktop/internal/qm/configs/call.h"

#include <algorithm>

#include "base/json/record.h"
#include "desktop/internal/qm/configs/answers.h"
#include "desktop/internal/qm/configs/ops.h"
#include "desktop/internal/qm/credentials/write_path.h"

namespace qm::configs {

using credentials::rawArg;
using credentials::stringArg;

bool isFunction(std::string_view fn) { return std::ranges::find(Functions, fn) != Functions.end(); }

namespace {

bool isList(std::string_view fn) { return fn == "configurations" || fn == "allConfigurations"; }

std::string failedCall(std::string_view fn, std::string_view sentence) {
  if (isList(fn)) {
    return Encode(View{.Title = std::string(unreadableTitle), .Sentence = std::string(sentence)});
  }
  return Encode(refusal(sentence));
}

std::string scopeAnswer(const Who& who, bool read) {
  // Tested before HasStore, so a store that could not be asked is not mistaken for a missing
  // sign-in.
  if (!read) {
    return Encode(Scope{.Title = std::string(unreadableTitle),
                        .Sentence = std::string(credentials::noAnswerSentence)});
  }
  if (!who.HasStore()) {
    return Encode(Scope{.SignedOut = true,
                        .Title = std::string(signedOutTitle),
                        .Sentence = std::string(signedOutSentence)});
  }
  if (who.OnThisDevice()) {
    return Encode(Scope{.OK = true,
                        .Target = who,
                        .ThisDevice = true,
                        .Title = "These configurations stay on this computer",
                        .Sentence = "They apply to workstations on this computer."});
  }
  return Encode(Scope{.OK = true, .Target = who});
}

bool boolArg(const std::vector<credentials::RawArg>& args, std::size_t n) {
  // A missing, empty or undecodable argument counts as false rather than failing the call.
  if (n >= args.size() || !args[n]) return false;
  base::Expected<bool> b = base::DecodeJSON<bool>(*args[n]);
  return b && *b;
}

std::vector<std::string> subjectsArg(const std::vector<credentials::RawArg>& args, std::size_t n) {
  // Falls back to no subjects in the same way, so ReviewSecret runs with an empty list when the
  // fourth argument is left out.
  if (n >= args.size() || !args[n]) return {};
  base::Expected<std::vector<std::string>> s = base::DecodeJSON<std::vector<std::string>>(*args[n]);
  return s ? *s : std::vector<std::string>();
}

}  // namespace

std::string Call(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                 std::string_view fn, const std::vector<credentials::RawArg>& args) {
  if (!isFunction(fn)) return Encode(refusal(credentials::notTakenSentence));
  auto [who, read] = credentials::WhoNow(ctx, send);
  // Answered before the store checks: the page gets from here the target it must pass as args[0]
  // to the other calls, and this call has its own wording for an unread or signed-out store.
  if (fn == "configurationScope") return scopeAnswer(who, read);

  if (!read) return failedCall(fn, credentials::noAnswerSentence);
  if (!who.HasStore()) {
    if (isList(fn)) {
      return Encode(View{.Title = std::string(signedOutTitle),
                         .Sentence = std::string(signedOutSentence),
                         .SignedOut = true});
    }
    return Encode(Outcome{.SignedOut = true, .Refusal = std::string(signedOutSentence)});
  }
  if (args.empty() || !args[0]) return failedCall(fn, credentials::notTakenSentence);
  base::Expected<Who> named = base::DecodeJSON<Who>(*args[0]);
  if (!named) return failedCall(fn, credentials::notTakenSentence);
  // The page's copy is used for this comparison alone; a mismatch stops reads as well as writes.
  if (!named->SameScope(who)) return failedCall(fn, changedStoreSentence);

  // Positions count from 1 because args[0] is the store.
  auto s = [&](std::size_t n) { return stringArg(args, n); };
  if (fn == "configurations") return Encode(List(ctx, send, who, false, s(1)));
  if (fn == "allConfigurations") return Encode(List(ctx, send, who, true, s(1)));
  if (fn == "configuration") return Encode(Read(ctx, send, who, s(1), s(2)));
  if (fn == "dryRunCreateConfiguration")
    return Encode(DryRunCreate(ctx, send, who, rawArg(args, 1)));
  if (fn == "dryRunUpdateConfiguration")
    return Encode(DryRunUpdate(ctx, send, who, rawArg(args, 1)));
  // Writes take the gate; the dry runs above do not.
  if (fn == "createConfiguration") return Encode(Create(ctx, send, gate, who, rawArg(args, 1)));
  if (fn == "updateConfiguration") return Encode(Update(ctx, send, gate, who, rawArg(args, 1)));
  if (fn == "deleteConfiguration") return Encode(Delete(ctx, send, gate, who, s(1), s(2)));
  if (fn == "configurationAccess") return Encode(Access(ctx, send, who));
  if (fn == "configurationSecretReview") {
    return Encode(ReviewSecret(ctx, send, who, s(1), s(2), subjectsArg(args, 3)));
  }
  if (fn == "configurationWorkstations") {
    return Encode(Workstations(ctx, send, who, s(1), boolArg(args, 2)));
  }
  if (fn == "configurationSecrets") return Encode(Secrets(ctx, send, who, s(1)));
  if (fn == "configurationGrants") return Encode(Grants(ctx, send, who, s(1)));
  if (fn == "configurationGroups") return Encode(Groups(ctx, send, who));
  if (fn == "configurationGrant") return Encode(ReadGrant(ctx, send, who, s(1), s(2)));
  if (fn == "createConfigurationSecret") {
    return Encode(CreateSecret(ctx, send, gate, who, rawArg(args, 1)));
  }
  // Only createConfigurationGrant is left here, since isFunction has passed and each other name
  // has returned. A name added to Functions without a branch above would land here and create a
  // grant.
  return Encode(CreateGrant(ctx, send, gate, who, rawArg(args, 1)));
}

}  // namespace qm::configs
