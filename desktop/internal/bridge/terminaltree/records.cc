// The JSON fields of the drawn records.
#include "desktop/internal/bridge/terminaltree/records.h"

#include "desktop/internal/bridge/terminaltree/records_json.h"

namespace qm::terminaltree {

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid; the language makes that first call safe across threads. A new member of Row does
// not join this table by itself and has to be added here.
const base::FieldSet<Row>& Row::ExtraJSONFields() {
  static const base::FieldSet<Row> fields{
      {"busy", &Row::Busy, base::kOmitEmpty},       {"moving", &Row::Moving, base::kOmitEmpty},
      {"note", &Row::Note, base::kOmitEmpty},       {"retry", &Row::Retry, base::kOmitEmpty},
      {"dismiss", &Row::Dismiss, base::kOmitEmpty},
  };
  return fields;
}

// The strings are the names used in the JSON, separate from the C++ members, so renaming a member
// does not require a new string.
const base::FieldSet<StripPane>& StripPane::ExtraJSONFields() {
  static const base::FieldSet<StripPane> fields{
      {"starting", &StripPane::Starting, base::kOmitEmpty},
      {"back", &StripPane::Back, base::kOmitEmpty},
      {"forward", &StripPane::Forward, base::kOmitEmpty},
  };
  return fields;
}

// No entry here is marked kOmitEmpty, unlike in the other tables.
const base::FieldSet<Show>& Show::JSONFields() {
  static const base::FieldSet<Show> fields{
      {"seq", &Show::Seq},
      {"namespace", &Show::Namespace},
      {"session", &Show::Session},
      {"pane", &Show::Pane},
  };
  return fields;
}

// The two names, the phase label and class, and the panes carry no kOmitEmpty mark; the remaining
// entries do. Keep the mark in mind when adding an entry, as it decides how an empty value is
// treated.
const base::FieldSet<Strip>& Strip::JSONFields() {
  static const base::FieldSet<Strip> fields{
      {"namespace", &Strip::Namespace},
      {"session", &Strip::Session},
      {"phaseLabel", &Strip::PhaseLabel},
      {"phaseClass", &Strip::PhaseClass},
      {"message", &Strip::Message, base::kOmitEmpty},
      {"panes", &Strip::Panes},
      {"edit", &Strip::Edit, base::kOmitEmpty},
      {"busy", &Strip::Busy, base::kOmitEmpty},
      {"moving", &Strip::Moving, base::kOmitEmpty},
      {"closeAsk", &Strip::CloseAsk, base::kOmitEmpty},
      {"show", &Strip::Show, base::kOmitEmpty},
      {"local", &Strip::Local, base::kOmitEmpty},
      {"others", &Strip::Others, base::kOmitEmpty},
      {"othersTitle", &Strip::OthersTitle, base::kOmitEmpty},
      {"othersDetail", &Strip::OthersDetail, base::kOmitEmpty},
  };
  return fields;
}

// Only "local" is marked kOmitEmpty.
const base::FieldSet<Open>& Open::JSONFields() {
  static const base::FieldSet<Open> fields{
      {"seq", &Open::Seq},
      {"id", &Open::ID},
      {"namespace", &Open::Namespace},
      {"session", &Open::Session},
      {"local", &Open::Local, base::kOmitEmpty},
  };
  return fields;
}

// Each of the four steps is marked kOmitEmpty.
const base::FieldSet<Steps>& Steps::JSONFields() {
  static const base::FieldSet<Steps> fields{
      {"next", &Steps::Next, base::kOmitEmpty},
      {"prev", &Steps::Prev, base::kOmitEmpty},
      {"nextRoot", &Steps::NextRoot, base::kOmitEmpty},
      {"prevRoot", &Steps::PrevRoot, base::kOmitEmpty},
  };
  return fields;
}

}  // namespace qm::terminaltree
