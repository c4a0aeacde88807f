/*
 * Builds the confirmation dialog for uninstalling Quarrymint or deleting its data, then starts the
 * removal the user confirmed. ReadSelfRemovalPlan runs the tool with --dry-run, takes the hash
 * from the end of the output and adds the wording for the kind and system. StartSelfRemoval later
 * receives that hash from its caller, checks it again and passes it to the tool through the
 * starter. The two steps share no state here, so the hash is the only link between the plan that
 * was shown and the removal that runs.
 */
#include "desktop/internal/qm/self_removal.h"

#include <re2/re2.h>

#include <algorithm>
#include <string>

#include "base/gotext/quote.h"
#include "base/gotext/space.h"
#include "base/json/record.h"
#include "base/process/environment.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/tables.h"

namespace qm {

namespace {

// The match is exact: "Uninstall" and "uninstall " with a trailing space are both unknown.
bool known(std::string_view kind) {
  return kind == selfUninstall || kind == selfUninstallData || kind == selfReset;
}

base::Error unknownPlan(std::string_view kind) {
  return base::Error("unknown plan " + base::Quote(kind));
}

// A kind other than reset and uninstall-data falls through to a plain uninstall, so callers must
// check it with known() first.
std::vector<std::string> dryRunArgs(std::string_view kind) {
  if (kind == selfReset) return {"self", "reset", "--dry-run"};
  std::vector<std::string> args{"self", "uninstall", "--dry-run"};
  if (kind == selfUninstallData) args.emplace_back("--remove-data");
  return args;
}

// The subcommand and --remove-data must follow the kind just as in dryRunArgs, because the hash
// belongs to the plan that dry run printed. For example, uninstall-data gives self uninstall --yes
// --plan-hash <hash> --notify --remove-data.
std::vector<std::string> removalArgs(std::string_view kind, std::string_view hash) {
  std::vector<std::string> args{"self",
                                kind == selfReset ? "reset" : "uninstall",
                                "--yes",
                                "--plan-hash",
                                std::string(hash),
                                "--notify"};
  if (kind == selfUninstallData) args.emplace_back("--remove-data");
  return args;
}

// The system asks for an administrator password before the program goes;
// what its dialog may say differs by system.
struct adminWords {
  std::string who;
  std::string dialog;
};

// The dialog text begins with a space because selfRemovalWords appends it straight after a full
// stop. Any system but darwin gets the general wording.
adminWords adminWordsFor(std::string_view goos) {
  if (goos == "darwin") {
    return {"macOS",
            " The dialog may ask you to allow a script started by “qm”. It may also say that "
            "Apple could not verify the script is free of malware. The script is part of "
            "Quarrymint."};
  }
  return {"your system",
          " The dialog may ask you to allow a script started by “qm”. The script is part of "
          "Quarrymint."};
}

}  // namespace

// The set is built on the first call and shared by later ones; the language makes that
// initialization safe between threads.
const base::FieldSet<SelfRemovalDialog>& SelfRemovalDialog::JSONFields() {
  static const base::FieldSet<SelfRemovalDialog> fields{
      {"kind", &SelfRemovalDialog::Kind},
      {"plan", &SelfRemovalDialog::Plan},
      {"hash", &SelfRemovalDialog::Hash},
      {"title", &SelfRemovalDialog::Title},
      {"sentence", &SelfRemovalDialog::Sentence},
      {"confirmLabel", &SelfRemovalDialog::ConfirmLabel},
      {"confirmText", &SelfRemovalDialog::ConfirmText},
      {"adminNote", &SelfRemovalDialog::AdminNote},
      {"afterNote", &SelfRemovalDialog::AfterNote},
  };
  return fields;
}

std::optional<SelfRemovalKind> ParseSelfRemovalKind(std::string_view text) {
  if (!known(text)) return std::nullopt;
  return SelfRemovalKind(text);
}

// Fields that don't apply stay empty: a reset has no AdminNote because the program stays, and a
// plain uninstall has no ConfirmText because the data stays. A kind outside the three gets its
// Kind and no words.
SelfRemovalDialog selfRemovalWords(std::string_view kind, std::string_view goos) {
  const std::string after =
      "Quarrymint quits as soon as this starts, and the rest runs on its own. A system "
      "notification says how it ended.";
  const adminWords admin = adminWordsFor(goos);
  SelfRemovalDialog d{.Kind = std::string(kind)};
  if (kind == selfReset) {
    d.Title = "Delete all Quarrymint data?";
    d.Sentence =
        "This deletes everything the plan below lists. Quarrymint stays installed. You can't "
        "undo this.";
    d.ConfirmLabel = "Delete all data";
    d.ConfirmText = "delete";
    d.AfterNote = after;
  } else if (kind == selfUninstall) {
    d.Title = "Uninstall Quarrymint?";
    d.Sentence =
        "This removes the program as the plan below lists. Your data stays on this computer.";
    d.ConfirmLabel = "Uninstall";
    d.AdminNote = "After you confirm, " + admin.who +
                  " asks for an administrator password to remove the program." + admin.dialog +
                  " If you decline, Quarrymint stays installed.";
    d.AfterNote =
        "Quarrymint quits as soon as this starts, and the rest runs on its own. If anything stops "
        "the uninstall, a system notification says so.";
  } else if (kind == selfUninstallData) {
    d.Title = "Uninstall Quarrymint and delete its data?";
    d.Sentence =
        "Quarrymint deletes the items marked for deletion in the plan before removing the "
        "program. You can't undo the deletions.";
    d.ConfirmLabel = "Uninstall and delete data";
    d.ConfirmText = "delete";
    d.AdminNote = "After the deletions, " + admin.who +
                  " asks for an administrator password to remove the program." + admin.dialog +
                  " If you decline, Quarrymint stays installed and any data already deleted "
                  "stays gone.";
    d.AfterNote = after;
  }
  return d;
}

base::Expected<std::string> PlanHash(std::string_view out) {
  // Trailing blanks go first, or an empty line after the hash would count as the last line.
  // "x\nPlan hash: 0123456789ab\r\n\n" is cut back to the final b, and the text after the
  // remaining line break is then searched.
  while (!out.empty() &&
         (out.back() == ' ' || out.back() == '\t' || out.back() == '\r' || out.back() == '\n')) {
    out.remove_suffix(1);
  }
  const std::size_t nl = out.rfind('\n');
  const std::string_view last =
      base::TrimSpace(nl == std::string_view::npos ? out : out.substr(nl + 1));
  std::string hash;
  // A partial match lets other text stand around the hash on that line, such as brackets. A hash
  // on an earlier line doesn't count, since only the last line is searched.
  if (!RE2::PartialMatch(last, planHashLine(), &hash)) return base::Fail(ErrNoPlanHash);
  return hash;
}

// Capitals are refused, in line with the lower-case digits that PlanHash accepts. The length check
// alone rejects an empty text, for which all_of would be true.
bool ValidPlanHash(std::string_view text) {
  return text.size() == 12 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

base::Expected<SelfRemovalDialog> ReadSelfRemovalPlan(const base::Context& ctx,
                                                      std::string_view kind, std::string_view goos,
                                                      const Launcher& launcher) {
  // Checked before anything runs, because dryRunArgs would turn an unknown kind into an uninstall
  // plan.
  if (!known(kind)) return base::Fail(unknownPlan(kind));
  const Result r = RunContext(ctx, selfPlanWait, dryRunArgs(kind), launcher);
  if (!r.OK()) return base::Fail(r.Reason());
  // A run that succeeds but prints no hash is still an error, since without one StartSelfRemoval
  // would refuse the plan after the user had confirmed it.
  base::Expected<std::string> hash = PlanHash(r.Output);
  if (!hash) return base::Fail(hash.error());
  SelfRemovalDialog d = selfRemovalWords(kind, goos);
  // Only line breaks are cut from the end of the shown plan; spaces and tabs stay, unlike in
  // PlanHash, which works on its own view of the output.
  std::string_view plan = r.Output;
  while (!plan.empty() && (plan.back() == '\r' || plan.back() == '\n')) plan.remove_suffix(1);
  d.Plan = std::string(plan);
  d.Hash = std::move(*hash);
  return d;
}

std::vector<std::string> selfRemovalEnv(const Launcher& launcher) {
  const std::vector<std::string> extra{"QUARRYMINT_NO_COLOR=1", "NO_COLOR=1",
                                       "QUARRYMINT_HOME=" + Home()};
  return childEnv(extra, launcher);
}

base::Expected<> StartSelfRemoval(const DetachedStarter& start, std::string_view kind,
                                  std::string_view hash, const Launcher& launcher) {
  // The checks run from the hash to the starter to the kind, and the first that fails decides the
  // message. The launcher is not consulted until all three pass.
  if (!ValidPlanHash(hash)) {
    return base::Fail(base::Quote(hash) + " is not a plan hash, so nothing was started");
  }
  if (!start) return base::Fail("this app cannot start a command that outlives it");
  if (!known(kind)) return base::Fail(unknownPlan(kind));
  // The removal runs from the temporary folder on its own; a bare name
  // would be looked up on a PATH that may hold relative entries there.
  const std::string tool = Path(launcher);
  // When no tool is found, Path gives a bare name such as "qm", which fails this test.
  if (!tool.starts_with('/')) {
    return base::Fail("the Quarrymint command-line tool was not found, so nothing was started");
  }
  // An unset TMPDIR and an empty one are treated alike, and both lead to /tmp.
  std::string dir = base::EnvValue(launcher.Env, "TMPDIR").value_or("");
  if (dir.empty()) dir = "/tmp";
  return start(selfRemovalEnv(launcher), dir, tool, removalArgs(kind, hash));
}

}  // namespace qm
