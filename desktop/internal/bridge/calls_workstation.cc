// Registers the workstation, sign-in and onboarding family: the power
// verbs, shell and editor, workstation files and templates, a workstation's
// failed setup steps, provider places and groups, "refresh", the action
// error's dismissal, and signing out or abandoning a sign-in. None of these
// names is gated by a route.
//
// The power verbs and the editor answer true at once; their outcome
// reaches the page as busy marks, the action error and the fleet read
// after them. The workstation-file calls answer when the tool has.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/gotext/quote.h"
#include "base/json/record.h"
#include "base/json/write.h"
#include "desktop/internal/bridge/actions.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/bridge/urlrequests/urlrequests.h"
#include "desktop/internal/bridge/workstation_args.h"
#include "desktop/internal/qm/addworkstation/addworkstation.h"
#include "desktop/internal/qm/addworkstation/panels.h"
#include "desktop/internal/qm/auth_reads.h"
#include "desktop/internal/qm/troubleshoot.h"
#include "desktop/internal/qm/web_link.h"
#include "desktop/internal/qm/workstation_actions.h"
#include "desktop/internal/qm/workstation_reads.h"

namespace qm::bridge {

namespace {

namespace aw = qm::addworkstation;

// The local runtime is deleted with its configuration by its own call.
constexpr std::string_view kRuntimeNamespace = "local";
constexpr std::string_view kRuntimeName = "local-runtime";

CallResult fail(base::Error err) { return std::unexpected(callreply::CallError(std::move(err))); }

CallResult answer(const nlohmann::json& v) { return base::ToJSON(v); }

// A list the page iterates: [] rather than null when empty.
nlohmann::json listOf(nlohmann::json v) { return v.is_null() ? nlohmann::json::array() : v; }

CallResult fileAnswer(const base::Expected<fileActionAnswer>& a) {
  if (!a) return fail(a.error());
  return answer(nlohmann::json(*a));
}

}  // namespace

namespace {

// What the first-run checklist asks for; a summary choice left out (or
// null) asks for no summary step.
struct onboardingChoice {
  bool login = false;
  bool local = false;
  bool sshConfig = false;
  bool autoStart = false;
  std::optional<bool> usageSummary{};
  static const base::FieldSet<onboardingChoice>& JSONFields() {
    using T = onboardingChoice;
    static const base::FieldSet<T> fields{
        {"login", &T::login},         {"local", &T::local},
        {"sshConfig", &T::sshConfig}, {"autoStart", &T::autoStart},
        {"usageSummary", &T::usageSummary},
    };
    return fields;
  }
};

}  // namespace

void App::registerWorkstationCalls(CallTable& table) {
  struct box {
    std::string_view name;
    boxVerb (*verb)();
    zeroExitNotice notice;
  };
  static constexpr box kBoxCalls[] = {
      {"startWorkstation", startVerb, noticeIsFailure},
      {"stopWorkstation", stopVerb, noticeIsFailure},
      {"restartWorkstation", restartVerb, noticeIsFailure},
      {"deleteWorkstation", deleteVerb, noticeIsInformation},
  };
  for (const box& b : kBoxCalls) {
    table.Add(std::string(b.name), [this, b](const Call& c) -> CallResult {
      const std::string ns = argStr(c.args, 0);
      const std::string name = argStr(c.args, 1);
      if (b.verb == deleteVerb && ns == kRuntimeNamespace && name == kRuntimeName) {
        return fail(base::Error(
            "the local runtime has its own delete, which also removes its configuration"));
      }
      return boxAction(ns, name, b.verb(), b.notice);
    });
  }
  table.Add("openEditor", [this](const Call& c) -> CallResult {
    return editorAction(argStr(c.args, 0), argStr(c.args, 1));
  });
  table.Add("openShell", [](const Call& c) -> CallResult {
    const std::string ns = argStr(c.args, 0);
    const std::string name = argStr(c.args, 1);
    if (base::Expected<> ok = checkWorkstation(ns, name); !ok) return fail(ok.error());
    return acknowledge(qm::OpenShell(ns, name));
  });

  table.Add("updateWorkstation", [this](const Call& c) -> CallResult {
    updateArgs a;
    arg(c.args, 0, a);
    return fileAnswer(updateWorkstation(a.Namespace, a.Name, a.File));
  });
  table.Add("copyWorkstation", [this](const Call& c) -> CallResult {
    copyArgs a;
    arg(c.args, 0, a);
    return fileAnswer(
        copyWorkstation(a.Namespace, a.Source, a.Name, a.File, a.SourceVersion, a.BrowserPreview));
  });
  table.Add("applyWorkstation", [this](const Call& c) -> CallResult {
    applyArgs a;
    arg(c.args, 0, a);
    return fileAnswer(applyWorkstation(a.Namespace, a.Name, a.File, a.ReturnUID));
  });

  table.Add("workstationSource", [this](const Call& c) -> CallResult {
    workstationRef a;
    arg(c.args, 0, a);
    return base::EncodeJSON(aw::Source(ctx_, a.Namespace, a.Name));
  });
  // Never an error: a report that cannot be had says why in its own field.
  table.Add("workstationTroubleshoot", [this](const Call& c) -> CallResult {
    return base::EncodeJSON(
        qm::WorkstationTroubleshoot(ctx_, argStr(c.args, 0), argStr(c.args, 1), argStr(c.args, 2)));
  });
  table.Add("pickWorkstationFile", [this](const Call&) -> CallResult {
    aw::OpenChooser choose = host_.ChooseWorkstationFile;
    if (!choose) choose = aw::FilesOnly(host_.ChooseOpen);
    return base::EncodeJSON(aw::Pick(choose));
  });
  table.Add("listWorkstationTemplates", [](const Call&) -> CallResult {
    base::Expected<std::vector<aw::WorkstationTemplate>> items = aw::ListWorkstationTemplates();
    if (!items) return fail(items.error());
    return answer({{"items", listOf(base::EncodeValue(*items))}});
  });
  table.Add("saveWorkstationTemplate", [](const Call& c) -> CallResult {
    templateArgs a;
    arg(c.args, 0, a);
    base::Expected<std::string> path = aw::SaveWorkstationTemplate(a.Name, a.File);
    if (!path) return fail(path.error());
    return answer({{"path", *path}});
  });
  table.Add("downloadWorkstationFile", [this](const Call& c) -> CallResult {
    downloadArgs a;
    arg(c.args, 0, a);
    base::Expected<nlohmann::json> saved = aw::Download(host_.ChooseSave, a.Name, a.Ext, a.File);
    if (!saved) return fail(saved.error());
    return answer(*saved);
  });

  table.Add("cloudProviders", [this](const Call& c) -> CallResult {
    const std::string ns = argStr(c.args, 0);
    if (!qm::ValidName(ns)) return fail(base::Error(base::Quote(ns) + " is not a namespace"));
    auto [places, ok] = qm::CloudPlaces(ctx_, ns);
    nlohmann::json providers = nlohmann::json::array();
    for (const qm::CloudPlace& p : places) providers.push_back(p.Provider);
    return answer(
        {{"providers", providers}, {"places", listOf(base::EncodeValue(places))}, {"ok", ok}});
  });
  table.Add("originGroups", [this](const Call&) -> CallResult {
    std::optional<std::map<std::string, qm::OriginGroups>> groups = qm::ReadOriginGroups(ctx_);
    if (!groups) return fail(base::Error("could not read which groups you are in"));
    nlohmann::json doc = base::EncodeValue(*groups);
    return answer(doc.is_null() ? nlohmann::json::object() : doc);
  });

  table.Add("refresh", [this](const Call&) -> CallResult {
    spawnAction("refresh", [this] { refreshFleet(); });
    {
      std::lock_guard lock(mu_);
      wakeRuntimeStatusLocked();
    }
    spawnAction("refresh", [this] { refreshStatus(); });
    spawnAction("refresh", [this] { urlOpens_->refreshURLRuleSets(); });
    {
      std::lock_guard lock(mu_);
      urlOpens_->forceHistoryLocked();
    }
    urlOpens_->wakeURLOpens();
    wakeBindings();
    // The local runtime's status read joins here as its code joins the App.
    return std::string(kAnswerTrue);
  });
  table.Add("clearActionError", [this](const Call&) -> CallResult {
    {
      std::lock_guard lock(mu_);
      dismissActionErrorLocked();
    }
    push();
    return std::string(kAnswerTrue);
  });

  table.Add("logout", [this](const Call& c) -> CallResult {
    const std::string origin = argStr(c.args, 0);
    spawnAction("logout", [this, origin] { logout(origin); });
    return std::string(kAnswerTrue);
  });
  table.Add("login", [this](const Call& c) -> CallResult {
    return acknowledge(startLogin(argStr(c.args, 0)));
  });
  table.Add("runOnboarding", [this](const Call& c) -> CallResult {
    onboardingChoice choice;
    arg(c.args, 0, choice);
    std::vector<OnboardingStep> steps = onboardingSteps(
        choice.login, choice.local, choice.sshConfig, choice.autoStart, choice.usageSummary);
    const std::uint64_t gen = beginOnboarding(steps);
    // The answer shows the list as recorded, before any step has begun.
    base::Expected<std::string> doc = snapshot();
    spawnAction("runOnboarding",
                [this, gen, steps = std::move(steps)] { runOnboarding(gen, steps); });
    if (!doc) return std::unexpected(callreply::CallError(doc.error()));
    return std::move(*doc);
  });
  table.Add("cancelLogin", [this](const Call&) -> CallResult {
    cancelLogin();
    return std::string(kAnswerTrue);
  });
  table.Add("reopenVerify", [this](const Call&) -> CallResult {
    std::string url;
    {
      std::lock_guard lock(mu_);
      url = state_.Login.VerifyURL;
    }
    if (url.empty()) return fail(base::Error("no verification URL yet"));
    // The address came from the tool's output: only a plain web address
    // reaches the opener.
    base::Expected<std::string> link = qm::WebLink(url);
    if (!link) return fail(link.error());
    return acknowledge(openURL(*link));
  });
}

}  // namespace qm::bridge
