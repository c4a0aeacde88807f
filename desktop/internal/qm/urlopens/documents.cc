// The documents of the URL-open reads and the page records, as JSON fields,
// and the one decoding rule of the three reads.
#include <string>
#include <vector>

#include "base/gotext/space.h"
#include "base/json/record.h"
#include "desktop/internal/qm/urlopens/urlopens.h"
#include "pkg/api/time.h"

namespace qm::urlopens {

using base::kOmitEmpty;

// The table is a function-local static: it is built on the first call, once even when threads
// race, and the returned reference stays valid afterwards. The other JSONFields functions here
// work the same way. The order of the entries is the order of the keys in the written JSON, and
// kOmitEmpty drops a key whose value is empty.
const base::FieldSet<Caller>& Caller::JSONFields() {
  static const base::FieldSet<Caller> fields{
      {"uid", &Caller::UID, kOmitEmpty},     {"user", &Caller::User, kOmitEmpty},
      {"pid", &Caller::PID, kOmitEmpty},     {"proc", &Caller::Proc, kOmitEmpty},
      {"chain", &Caller::Chain, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<Pending>& Pending::JSONFields() {
  static const base::FieldSet<Pending> fields{
      {"decidedBy", &Pending::DecidedBy, kOmitEmpty},
      {"orgs", &Pending::Orgs, kOmitEmpty},
      {"id", &Pending::ID},
      {"workstation", &Pending::Workstation},
      {"url", &Pending::URL},
      {"received", &Pending::Received},
      {"expires", &Pending::Expires},
      {"caller", &Pending::Caller, kOmitEmpty},
      {"ruleSet", &Pending::RuleSet, kOmitEmpty},
      {"rule", &Pending::Rule},
  };
  return fields;
}

// By, Reason and Error have a meaning for some events only: stepRow reads By for "approved",
// Reason for "expired" and Error for "open-failed". The rest of the events leave them empty, so
// they are omitted.
const base::FieldSet<Step>& Step::JSONFields() {
  static const base::FieldSet<Step> fields{
      {"event", &Step::Event},
      {"at", &Step::At},
      {"by", &Step::By, kOmitEmpty},
      {"reason", &Step::Reason, kOmitEmpty},
      {"error", &Step::Error, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<HistoryEntry>& HistoryEntry::JSONFields() {
  using H = HistoryEntry;
  static const base::FieldSet<H> fields{
      {"orgs", &H::Orgs, kOmitEmpty},   {"id", &H::ID},
      {"received", &H::Received},       {"workstation", &H::Workstation},
      {"target", &H::Target},           {"url", &H::URL},
      {"caller", &H::Caller, kOmitEmpty}, {"action", &H::Action},
      {"ruleSet", &H::RuleSet},         {"rule", &H::Rule},
      {"decidedBy", &H::DecidedBy},     {"lockUnknown", &H::LockUnknown},
      {"status", &H::Status},           {"events", &H::Events},
  };
  return fields;
}

const base::FieldSet<Fact>& Fact::JSONFields() {
  static const base::FieldSet<Fact> fields{{"label", &Fact::Label}, {"value", &Fact::Value}};
  return fields;
}

const base::FieldSet<StepRow>& StepRow::JSONFields() {
  static const base::FieldSet<StepRow> fields{
      {"word", &StepRow::Word},
      {"at", &StepRow::At},
      {"detail", &StepRow::Detail, kOmitEmpty},
  };
  return fields;
}

// Namespace and Name are not listed, so they stay on the C++ side even though FoldQueue fills
// them. The flags carry kOmitEmpty, so a reader of the JSON has to take a missing "canApprove",
// "canOpenAll" or "busy" as false.
const base::FieldSet<Row>& Row::JSONFields() {
  static const base::FieldSet<Row> fields{
      {"id", &Row::ID},
      {"url", &Row::URL},
      {"group", &Row::Group},
      {"workstation", &Row::Workstation},
      {"outcome", &Row::Outcome},
      {"class", &Row::Class},
      {"icon", &Row::Icon},
      {"line", &Row::Line},
      {"action", &Row::Action, kOmitEmpty},
      {"rule", &Row::Rule, kOmitEmpty},
      {"ruleSet", &Row::RuleSet, kOmitEmpty},
      {"received", &Row::Received},
      {"lockNote", &Row::LockNote, kOmitEmpty},
      {"caller", &Row::Caller, kOmitEmpty},
      {"callerNote", &Row::CallerNote, kOmitEmpty},
      {"steps", &Row::Steps, kOmitEmpty},
      {"canApprove", &Row::CanApprove, kOmitEmpty},
      {"canOpenAll", &Row::CanOpenAll, kOmitEmpty},
      {"busy", &Row::Busy, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<RuleSetRow>& RuleSetRow::JSONFields() {
  static const base::FieldSet<RuleSetRow> fields{
      {"name", &RuleSetRow::Name},
      {"priority", &RuleSetRow::Priority},
      {"workstations", &RuleSetRow::Workstations},
      {"rules", &RuleSetRow::Rules},
  };
  return fields;
}

// No key is omitted here, because an empty value and a false canChange both tell the page
// something: foldURLDefault returns that pair for an edited rule set.
const base::FieldSet<Default>& Default::JSONFields() {
  static const base::FieldSet<Default> fields{
      {"value", &Default::Value},
      {"canChange", &Default::CanChange},
      {"description", &Default::Description},
  };
  return fields;
}

// The three words are written out by hand, so a change to the accepted actions needs a change to
// this sentence too.
const base::Error& ErrAction() {
  static const base::Error err("the default action must be open, queue or ignore");
  return err;
}

// One sentence for blank, malformed and mistyped output, so none of the output itself gets into
// the message. A failed run does not use it; it gives its own reason.
const base::Error& errURLReadFailed() {
  static const base::Error err("the list could not be read");
  return err;
}

template <class T>
base::Expected<std::vector<T>> decodeURLDocument(const Result& run) {
  // Comes first so that the run's own reason wins over whatever it printed: exit code 1 with "[]"
  // is an error, not an empty list.
  if (!run.OK()) return base::Fail(base::Error(run.Reason()));
  const std::string_view text = base::TrimSpace(run.Output);
  // A blank answer is no answer: an empty list would wrongly say that
  // nothing waits.
  if (text.empty()) return base::Fail(errURLReadFailed());
  base::Expected<nlohmann::json> doc = base::ParseJSON(text, {.numbers = base::Numbers::kText});
  // "null" and an object are valid JSON, so parsing alone lets them through; only a list is
  // accepted.
  if (!doc || !doc->is_array()) return base::Fail(errURLReadFailed());
  std::vector<T> list;
  // One bad element refuses the whole list. For [{"id":5}] the caller gets an error, not a shorter
  // list that hides an entry.
  if (!base::DecodeValue(*doc, list)) return base::Fail(errURLReadFailed());
  return list;
}

// The template's body is in this source file, so other files can link only against the element
// types instantiated here. A new element type needs its own line, or its callers fail to link.
template base::Expected<std::vector<Pending>> decodeURLDocument(const Result&);
template base::Expected<std::vector<HistoryEntry>> decodeURLDocument(const Result&);
template base::Expected<std::vector<api::Object>> decodeURLDocument(const Result&);

}  // namespace qm::urlopens
