// The page calls through which the page remembers its look and layout:
// theme, palette, rail, tour, the workstation and session views, and the
// per-account and per-device desktop preferences.
//
// The view setters check the page's word before anything changes, then hand
// a change of one state field to the view's saver, which applies it, writes
// the view's file and pushes. A refused word changes nothing.
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/gotext/quote.h"
#include "base/json/record.h"
#include "base/json/write.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/prefs.h"

namespace qm::bridge {

namespace {

// The error is taken by value and moved into the reply, so a temporary built at the call is not
// copied again.
CallResult fail(base::Error err) { return std::unexpected(callreply::CallError(std::move(err))); }

// The view a setter changes, and so the saver it goes through.
enum class prefView { workstations, sessions };

// One word-valued view setter: its accepted words, the field it writes and
// its two error sentences.
struct wordSetter {
  std::string_view name;
  prefView view;
  // Runs on the page's raw word before the saver is called, so a word it turns down gets no
  // further than the handler.
  bool (*accepts)(std::string_view);
  // A pointer to member lets one handler body write whichever field the row names; the field has
  // to be a std::string of State.
  std::string State::*field;
  // Formatted through fmt::runtime, so a malformed pattern shows up only when a word is refused,
  // not when the code is compiled.
  std::string_view unknown;  // fmt pattern with the quoted word
  std::string_view saveFailed;
};

// Built on the first call and kept for the life of the program. The loop in
// registerPreferenceCalls turns each row into one page call, so a new word-valued setter needs a
// row here and no handler of its own.
const std::vector<wordSetter>& wordSetters() {
  static const std::vector<wordSetter> setters = {
      {"setWorkstationsTab", prefView::workstations, qm::IsWorkstationsTab, &State::WorkstationsTab,
       "unknown workstations tab {}", "couldn't save the workstations tab"},
      {"setWorkstationsGrouping", prefView::workstations, qm::IsWorkstationsGrouping,
       &State::WorkstationsGrouping, "unknown workstations grouping {}",
       "couldn't save the workstations grouping"},
      {"setSessionScope", prefView::sessions, qm::IsSessionScope, &State::SessionScope,
       "unknown session list scope {}", "couldn't save the session list's scope"},
      {"setSessionShowMode", prefView::sessions, qm::IsShowMode, &State::SessionShowMode,
       "unknown session show mode {}", "couldn't save the session show preference"},
      {"setSessionToolLevel", prefView::sessions, qm::IsToolLevel, &State::SessionToolLevel,
       "unknown tool detail level {}", "couldn't save the tool-output preference"},
      {"setSessionTimestamps", prefView::sessions, qm::IsTimestampMode, &State::SessionTimestamps,
       "unknown timestamp mode {}", "couldn't save the timestamp preference"},
      {"setSessionDrawerDock", prefView::sessions, qm::IsDrawerDock, &State::SessionDrawerDock,
       "unknown session drawer position {}", "couldn't save the session drawer position"},
      {"setSessionConversationWidth", prefView::sessions, qm::IsConversationWidth,
       &State::SessionConversationWidth, "unknown session conversation width {}",
       "couldn't save the conversation width preference"},
  };
  return setters;
}

// A width as the page sends it: decimal digits only, 0 or within the
// drawer's limits.
std::optional<std::int64_t> drawerWidth(std::string_view text) {
  // The digit check comes first because from_chars accepts a leading minus for a signed integer:
  // "-5" ends here, as do "" and "12px".
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A number too large for 64 bits sets ec, so it is refused rather than clamped. Leading zeros
  // vanish in the reading: "007" becomes 7, and the limits are checked against that number.
  if (ec != std::errc() || end != text.data() + text.size() || !qm::IsDrawerWidth(n)) {
    return std::nullopt;
  }
  return n;
}

// Turns a refusal into a sentence for the page. The count is tested first, so whatever
// IsSessionCollapsedGroups turns down after that is reported as a name of the wrong length; a
// further rule added there would be reported in the same words.
base::Expected<> collapsedGroupsAccepted(const std::vector<std::string>& groups) {
  // A list of exactly the maximum size still passes.
  if (groups.size() > qm::sessionCollapsedGroupsMax) {
    return base::Fail(fmt::format(
        "the collapsed group list names {} groups, more than this app remembers", groups.size()));
  }
  if (!qm::IsSessionCollapsedGroups(groups)) {
    return base::Fail(fmt::format("a collapsed group's name must be 1 to {} bytes long",
                                  qm::sessionCollapsedGroupMaxLen));
  }
  return {};
}

}  // namespace

void App::registerPreferenceCalls(CallTable& table) {
  // The page applies theme and palette itself before it calls: nothing of
  // the state changes here.
  table.Add("setThemeChoice", [](const Call& c) -> CallResult {
    if (base::Expected<> saved = qm::SaveThemeChoice(argStr(c.args, 0)); !saved) {
      return fail(base::Error("couldn't save the theme choice", saved.error()));
    }
    return std::string(kAnswerTrue);
  });
  table.Add("setPaletteChoice", [](const Call& c) -> CallResult {
    if (base::Expected<> saved = qm::SavePaletteChoice(argStr(c.args, 0)); !saved) {
      return fail(base::Error("couldn't save the palette", saved.error()));
    }
    return std::string(kAnswerTrue);
  });
  table.Add("setRailCollapsed", [](const Call& c) -> CallResult {
    // The flag is stored as a word: true reaches SaveRailChoice as "collapsed", false as
    // "expanded".
    const bool collapsed = argBool(c.args, 0);
    if (base::Expected<> saved = qm::SaveRailChoice(collapsed ? "collapsed" : "expanded"); !saved) {
      return fail(base::Error("couldn't save the rail's state", saved.error()));
    }
    return std::string(kAnswerTrue);
  });
  table.Add("setTourSeen", [](const Call&) -> CallResult {
    if (base::Expected<> saved = qm::SaveTourSeen(); !saved) {
      return fail(base::Error("couldn't remember the tour", saved.error()));
    }
    return std::string(kAnswerTrue);
  });

  // Shared end of the view setters. The changes handed in capture the handler's locals by
  // reference, so the saver has to run them before it returns; one kept for later would read
  // locals that are gone.
  auto save = [this](prefView view, const std::function<void(State&)>& change,
                     std::string_view saveFailed) -> CallResult {
    // A view that is not workstations goes to the session saver, so a third prefView value would
    // land there too unless this choice is extended.
    base::Expected<> saved = view == prefView::workstations ? setWorkstationsViewPref(change)
                                                            : setSessionViewPref(change);
    if (!saved) return fail(base::Error(std::string(saveFailed), saved.error()));
    return std::string(kAnswerTrue);
  };

  for (const wordSetter& setter : wordSetters()) {
    // The row and save are captured by value: save is a local of this function, and the handler is
    // called after the function has returned.
    table.Add(std::string(setter.name), [setter, save](const Call& c) -> CallResult {
      std::string word = argStr(c.args, 0);
      if (!setter.accepts(word)) {
        return fail(base::Error(fmt::format(fmt::runtime(setter.unknown), base::Quote(word))));
      }
      return save(
          setter.view, [&](State& s) { s.*setter.field = word; }, setter.saveFailed);
    });
  }
  table.Add("setSessionDrawerWidth", [save](const Call& c) -> CallResult {
    // A number where the page should send text reads as the empty text.
    const std::string text = argStr(c.args, 0);
    // The text is kept beside the parsed number so that a refusal can quote what the page sent.
    const std::optional<std::int64_t> width = drawerWidth(text);
    if (!width) {
      return fail(base::Error(fmt::format("unknown session drawer width {}", base::Quote(text))));
    }
    return save(
        prefView::sessions, [&](State& s) { s.SessionDrawerWidth = *width; },
        "couldn't save the session drawer width");
  });
  table.Add("setSessionCollapsedGroups", [save](const Call& c) -> CallResult {
    std::vector<std::string> groups;
    arg(c.args, 0, groups);
    if (base::Expected<> ok = collapsedGroupsAccepted(groups); !ok) return fail(ok.error());
    return save(
        prefView::sessions, [&](State& s) { s.SessionCollapsedGroups = groups; },
        "couldn't save the session list's collapsed groups");
  });

  table.Add("desktopPreferences", [this](const Call& c) -> CallResult {
    qm::preferences::Connection scope;
    // The scope is decoded only from a lone argument. With none, or with two or more, Read gets a
    // default-constructed Connection instead of an error.
    if (c.args.size() == 1) {
      if (base::Expected<> decoded = base::DecodeValue(c.args.at(0), scope); !decoded) {
        return fail(decoded.error());
      }
    }
    return base::EncodeJSON(desktopPrefs_.Read(ctx_, qm::Exchange, qm::Home(), scope));
  });
  table.Add("saveDesktopPreferences", [this](const Call& c) -> CallResult {
    // Stricter than the read above: there is no default patch, so a call without exactly one
    // argument is refused before anything is decoded.
    if (c.args.size() != 1) return fail(base::Error("missing preference patch"));
    qm::preferences::Save patch;
    if (base::Expected<> decoded = base::DecodeValue(c.args.at(0), patch); !decoded) {
      return fail(decoded.error());
    }
    // The gate is sampled once and handed on as a plain bool. What a closed gate means for the
    // patch is left to Write, whose error then goes to the page unchanged.
    const bool gateOpen = writeGate().Open();
    if (base::Expected<> written =
            desktopPrefs_.Write(ctx_, qm::Exchange, qm::Home(), gateOpen, patch);
        !written) {
      return fail(written.error());
    }
    // The answer is the JSON text null, not the true that the setters above give.
    return std::string("null");
  });
}

}  // namespace qm::bridge
