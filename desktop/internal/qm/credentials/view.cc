/*
 * Builds the credentials view of one store and turns it into JSON. Read lists Secrets,
 * integrations and workstations in turn, looks up again at the store the Secrets that the merged
 * list showed for other origins, then sorts, derives the workstation states and redacts. A failed
 * list fails the whole view, while a failed single lookup only adds an unread notice to a view
 * that is still OK. ReadIntegration is the smaller path for one object and applies the same
 * redaction as the lists.
 */
#include "desktop/internal/qm/credentials/view.h"

#include <algorithm>

#include "base/json/record.h"
#include "desktop/internal/qm/credentials/bodies.h"
#include "desktop/internal/qm/credentials/list.h"
#include "desktop/internal/qm/credentials/write_path.h"
#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/targeted.h"
#include "internal/wsstatus/display.h"
#include "pkg/api/domain.h"
#include "pkg/api/raw_json.h"

namespace qm::credentials {

const base::FieldSet<WorkstationStatus>& WorkstationStatus::JSONFields() {
  using T = WorkstationStatus;
  static const base::FieldSet<T> fields{{"label", &T::Label}, {"tint", &T::Tint}};
  return fields;
}

namespace {

// View as written: the nested local View goes in as its own JSON text.
struct viewJSON {
  bool OK = false;
  std::string Title{};
  std::string Sentence{};
  bool SignedOut = false;
  bool ThisDevice = false;
  api::RawJSON Local{};
  std::string Subject{};
  std::string Namespace{};
  std::string Origin{};
  std::string ConsoleURL{};
  std::optional<std::vector<api::Object>> Secrets{};
  std::optional<std::vector<api::Object>> Integrations{};
  std::optional<std::vector<api::Object>> Workstations{};
  std::optional<std::map<std::string, credentials::WorkstationStatus>> WorkstationStatus{};
  bool Cut = false;
  std::string UnreadTitle{};
  std::string Unread{};

  static const base::FieldSet<viewJSON>& JSONFields() {
    using T = viewJSON;
    static const base::FieldSet<T> fields{
        {"ok", &T::OK},
        {"title", &T::Title, base::kOmitEmpty},
        {"sentence", &T::Sentence, base::kOmitEmpty},
        {"signedOut", &T::SignedOut, base::kOmitEmpty},
        {"thisDevice", &T::ThisDevice, base::kOmitEmpty},
        {"local", &T::Local, base::kOmitEmpty},
        {"subject", &T::Subject},
        {"namespace", &T::Namespace},
        {"origin", &T::Origin, base::kOmitEmpty},
        {"consoleUrl", &T::ConsoleURL},
        {"secrets", &T::Secrets},
        {"integrations", &T::Integrations},
        {"workstations", &T::Workstations},
        {"workstationStatus", &T::WorkstationStatus},
        {"cut", &T::Cut},
        {"unreadTitle", &T::UnreadTitle, base::kOmitEmpty},
        {"unread", &T::Unread, base::kOmitEmpty},
    };
    return fields;
  }
};

struct integrationAnswer {
  std::optional<api::Object> Object{};
  static const base::FieldSet<integrationAnswer>& JSONFields() {
    static const base::FieldSet<integrationAnswer> fields{{"object", &integrationAnswer::Object}};
    return fields;
  }
};

// Rows of equal name keep the order in which they were read.
void sortByName(std::vector<api::Object>& rows) {
  std::ranges::stable_sort(rows, {}, [](const api::Object& o) { return o.Metadata.Name; });
}

bool inStore(const api::Object& o, const Who& who) {
  return rowOrigin(o) == who.Origin && o.Metadata.Namespace == who.Namespace;
}

// An empty subject owns nothing; without the first check it would match a row whose subject
// annotation is empty.
bool ownedBy(const api::Object& o, const Who& who) {
  if (who.Subject.empty()) return false;
  auto it = o.Metadata.Annotations.find(subjectKey());
  return it != o.Metadata.Annotations.end() && it->second == who.Subject;
}

}  // namespace

// Calls itself for a nested Local, whose finished text is then placed in the outer object; without
// a Local that text is empty.
std::string EncodeView(const View& v) {
  viewJSON out{.OK = v.OK,
               .Title = v.Title,
               .Sentence = v.Sentence,
               .SignedOut = v.SignedOut,
               .ThisDevice = v.ThisDevice,
               .Local = {v.Local ? EncodeView(*v.Local) : std::string()},
               .Subject = v.Subject,
               .Namespace = v.Namespace,
               .Origin = v.Origin,
               .ConsoleURL = v.ConsoleURL,
               .Secrets = v.Secrets,
               .Integrations = v.Integrations,
               .Workstations = v.Workstations,
               .WorkstationStatus = v.WorkstationStatus,
               .Cut = v.Cut,
               .UnreadTitle = v.UnreadTitle,
               .Unread = v.Unread};
  return base::EncodeJSON(out);
}

View unreadableView() {
  return View{.Title = std::string(unreadableTitle), .Sentence = std::string(noAnswerSentence)};
}

View Read(const base::Context& ctx, const apiread::Exchange& send, const Who& who) {
  // The identity is filled in first, so the signed-out and failed views carry it too.
  View v{.Subject = who.Subject,
         .Namespace = who.Namespace,
         .Origin = who.Origin,
         .ConsoleURL = who.ConsoleURL};
  if (!who.HasStore()) {
    v.SignedOut = true;
    v.Title = "You are not signed in";
    v.Sentence = "Sign in to a control plane to see the credentials your workstations use.";
    return v;
  }
  // Used before any list is moved into v, so a failed view has its lists unset, which differs from
  // a store that was read and is empty.
  auto failed = [&](std::string sentence) {
    v.Title = std::string(unreadableTitle);
    v.Sentence = std::move(sentence);
    return v;
  };

  listed secrets, integrations, workstations;
  {
    // The three lists share one timeout, and each is read only if those before it succeeded. A
    // slow first list therefore leaves less time for the others.
    auto [bounded, cancel] = base::WithTimeout(ctx, readTimeout);
    secrets = list(
        bounded, send, who.Origin,
        [&](int limit, const std::string& cont) {
          return localapi::Secrets(who.Namespace, limit, cont);
        },
        [&](const api::Object& o) {
          // Keeps the subject's own Secrets in the store. For a store other than this device, rows
          // of other origins are kept as well, whatever their owner or namespace, because only
          // their names are used, for the lookups below.
          if (inStore(o, who) && ownedBy(o, who)) return true;
          return !who.OnThisDevice() && rowOrigin(o) != who.Origin;
        });
    if (secrets.fail.empty()) {
      integrations = list(
          bounded, send, who.Origin,
          [&](int limit, const std::string& cont) {
            return localapi::Integrations(who.Namespace, limit, cont);
          },
          [&](const api::Object& o) { return inStore(o, who); });
    }
    if (secrets.fail.empty() && integrations.fail.empty()) {
      workstations = list(
          bounded, send, who.Origin,
          [&](int limit, const std::string& cont) {
            return localapi::WorkstationsIn(who.Namespace, limit, cont);
          },
          [&](const api::Object& o) { return inStore(o, who) && ownedBy(o, who); });
    }
    cancel();
  }
  for (const listed* l : {&secrets, &integrations, &workstations}) {
    if (!l->fail.empty()) return failed(l->fail);
  }

  std::vector<api::Object> shown;
  std::vector<std::string> others;
  for (const api::Object& s : secrets.rows) {
    // With who.Origin "hub", a row from hub is shown at once, while a row "api-key" from "self"
    // only adds the name "api-key" to the lookups at hub.
    if (rowOrigin(s) == who.Origin) {
      shown.push_back(Redacted(s));
    } else {
      others.push_back(s.Metadata.Name);
    }
  }
  if (!others.empty()) {
    // The lookups get a fresh timeout, since the one for the lists is already cancelled; all of
    // them together must fit into it.
    auto [bounded, cancel] = base::WithTimeout(ctx, readTimeout);
    for (const std::string& name : others) {
      objectAt again = readAt(
          bounded, send,
          localapi::ReadAt(who.Origin, api::CoreGroupVersion(), "secrets", who.Namespace, name));
      if (!again.fail.empty()) {
        // Only the first failure is put into words. After no answer the remaining names are given
        // up; after another failure the next name is still tried.
        if (v.UnreadTitle.empty()) {
          v.UnreadTitle = "Some of your credentials could not be read";
          v.Unread = again.fail;
        }
        if (again.fail == noAnswerSentence) break;
        continue;
      }
      // The name came from another origin's row, so the object found at the store has yet to be
      // checked for place and owner. One that is absent or belongs to someone else is passed over
      // without a notice.
      if (again.object && inStore(*again.object, who) && ownedBy(*again.object, who)) {
        shown.push_back(Redacted(*again.object));
      }
    }
    cancel();
  }

  sortByName(shown);
  sortByName(integrations.rows);
  sortByName(workstations.rows);
  // The state is worked out from the full row, before redactedIfSecret replaces it. Names can
  // serve as keys because the filter let through a single origin and namespace.
  std::map<std::string, credentials::WorkstationStatus> status;
  for (const api::Object& ws : workstations.rows) {
    wsstatus::CardStatus card = wsstatus::WorkstationCardStatus(&ws);
    status[ws.Metadata.Name] = {card.Label, card.Tint};
  }
  // Secrets were redacted as they were added to shown; these two lists are redacted here. A new
  // way for objects to get into the view needs the same step before they are moved into v.
  for (api::Object& o : integrations.rows) o = redactedIfSecret(o);
  for (api::Object& o : workstations.rows) o = redactedIfSecret(o);
  v.Secrets = std::move(shown);
  v.Integrations = std::move(integrations.rows);
  v.Workstations = std::move(workstations.rows);
  v.WorkstationStatus = std::move(status);
  // One shortened list marks the whole view as cut, without telling which one it was.
  v.Cut = secrets.cut || integrations.cut || workstations.cut;
  // Title and sentence are set here on a view that succeeded, so a title alone does not mean
  // failure; OK tells.
  if (who.OnThisDevice()) {
    v.ThisDevice = true;
    v.Title = "These credentials stay on this computer";
    v.Sentence =
        "Workstations on this computer use them. Sign in to a control plane to use credentials on "
        "cloud workstations or to connect GitHub or an MCP server.";
  }
  v.OK = true;
  return v;
}

std::optional<api::Object> ReadIntegration(const base::Context& ctx, const apiread::Exchange& send,
                                           const Who& who, std::string_view name) {
  if (who.Origin.empty() || who.Namespace.empty() || name.empty()) return std::nullopt;
  auto [bounded, cancel] = base::WithTimeout(ctx, readTimeout);
  objectAt got = readAt(bounded, send,
                        localapi::ReadAt(who.Origin, api::WorkstationsGroupVersion(),
                                         "integrations", who.Namespace, name));
  cancel();
  // A failed read and an integration that does not exist look the same to the caller: both give no
  // object.
  if (!got.fail.empty() || !got.object) return std::nullopt;
  return redactedIfSecret(*got.object);
}

std::string EncodeIntegration(const std::optional<api::Object>& obj) {
  // The object is wrapped under "object", so the answer has the same outer shape whether or not
  // there is one.
  return base::EncodeJSON(integrationAnswer{obj});
}

}  // namespace qm::credentials
