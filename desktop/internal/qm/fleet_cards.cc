// The words of an empty fleet page, and the JSON forms of the fleet's view
// records.
#include <string>

#include "base/json/record.h"
#include "desktop/internal/qm/fleet.h"

namespace qm {

// Chooses the title, sentence, button and offers of an empty fleet page, and maps the view records
// to their JSON keys. An existing runtime decides first, then a computer that cannot run local
// workstations, and what remains is first setup. An unread control plane is applied last, on top
// of the chosen card: it replaces the title and puts a warning before the sentence, leaving button
// and offers alone. FoldEmptyFleets makes both variants from the same inputs, so the page can
// switch between them without folding again.
EmptyFleet FoldEmptyFleet(bool hasRuntime, bool loggedIn, bool localUnavailable,
                          bool originUnread) {
  EmptyFleet e;
  e.OfferSignIn = !loggedIn;
  if (hasRuntime) {
    e.Title = "No team workstations yet";
    e.ButtonLabel = "Local runtime";
    e.Sentence = "Your local container workstation is under Settings, on the Local runtime tab.";
    if (!loggedIn) e.Sentence += " Sign in to reach your team's fleet.";
  } else if (localUnavailable) {
    // No button label is set on this path, since there is nothing to set up here; signed out, the
    // page still has OfferSignIn.
    e.Title = "No workstations yet";
    if (!loggedIn) {
      e.Sentence =
          "This computer can't run local workstations. Sign in to reach your team's fleet.";
    } else if (originUnread) {
      // The team may well have workstations we could not read.
      e.Sentence = "This computer can't run local workstations.";
    } else {
      e.Sentence =
          "This computer can't run local workstations. Your team hasn't created any workstations "
          "yet.";
    }
  } else {
    e.Title = "No workstations yet";
    e.ButtonLabel = "Set up your first workstation";
    e.OfferFirstSetup = true;
    e.Sentence = loggedIn ? "Create a workstation for your tools and coding agents."
                          : "Create your first workstation, or sign in to see your team's "
                            "workstations.";
  }
  // Has to follow the branches, because it reads the sentence they built in order to append it to
  // the warning.
  if (originUnread) {
    e.Title = "Some workstations may be missing";
    e.Sentence =
        "We couldn't read a control plane, so this page may be missing workstations. Check it on "
        "the Account page. " +
        e.Sentence;
  }
  return e;
}

EmptyFleets FoldEmptyFleets(bool hasRuntime, bool loggedIn, bool localUnavailable) {
  return EmptyFleets{
      .Whole = FoldEmptyFleet(hasRuntime, loggedIn, localUnavailable, false),
      .Unread = FoldEmptyFleet(hasRuntime, loggedIn, localUnavailable, true),
  };
}

const base::FieldSet<EmptyFleet>& EmptyFleet::JSONFields() {
  using T = EmptyFleet;
  // Built once, on the first call, and shared afterwards. The entries' order is the order of the
  // keys in the encoded JSON.
  static const base::FieldSet<T> fields{
      {"title", &T::Title},
      {"sentence", &T::Sentence},
      {"buttonLabel", &T::ButtonLabel},
      {"offerFirstSetup", &T::OfferFirstSetup},
      {"offerSignIn", &T::OfferSignIn},
  };
  return fields;
}

const base::FieldSet<EmptyFleets>& EmptyFleets::JSONFields() {
  using T = EmptyFleets;
  static const base::FieldSet<T> fields{
      {"whole", &T::Whole},
      {"unread", &T::Unread},
  };
  return fields;
}

const base::FieldSet<DeleteConfirm>& DeleteConfirm::JSONFields() {
  using T = DeleteConfirm;
  static const base::FieldSet<T> fields{
      {"title", &T::Title},
      {"sentence", &T::Sentence},
      {"confirmLabel", &T::ConfirmLabel},
      {"text", &T::Text},
  };
  return fields;
}

}  // namespace qm
