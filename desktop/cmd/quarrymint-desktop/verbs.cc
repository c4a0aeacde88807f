/*
 * Turns a verb name from the command line into one function call and an exit code. runVerb looks
 * the name up in a static table, passes the function the host, the executable's folder and the
 * arguments, and maps its outcome to 0, 1 or 2. A second static list fixes the order of the usage
 * text, and printVerbs looks each listed name up in the table, so a new verb has to be entered in
 * both.
 */
#include "desktop/cmd/quarrymint-desktop/verbs.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/gotext/quote.h"

namespace qm::quarrymint_desktop {

// The transparent comparator std::less<> lets runVerb search with a string_view without building a
// string.
const std::map<std::string, Verb, std::less<>>& verbs() {
  static const std::map<std::string, Verb, std::less<>> table = {
      {"post-install",
       {"run the machine-level post-install steps (MSI custom action)", verbWindowsOnly}},
      {"pre-uninstall", {"undo the post-install steps (MSI custom action)", verbWindowsOnly}},
      {"stop-processes",
       {"stop running Quarrymint processes from this install dir (MSI custom action)",
        verbWindowsOnly}},
      {"reopen-app",
       {"start the app again after an install that stopped it ended early (MSI custom action)",
        verbWindowsOnly}},
      {"clear-autostart",
       {"remove this install's launch-at-login entry for the current user", verbClearAutoStart}},
      {"autostart-status",
       {"print on or off: whether launch at login is on for the current user",
        verbAutoStartStatus}},
      {"set-autostart", {"turn launch at login on for the current user", verbSetAutoStart}},
      {"undo-docker",
       {"take Quarrymint out of the Docker config of the person uninstalling (MSI custom action)",
        verbWindowsOnly}},
      {"notify",
       {"show how a reset or uninstall ended as a system notification (--result "
        "deleted|stopped|uninstall-stopped --log <path>)",
        verbNotify}},
      {"end-service-vms",
       {"end every VM the Quarrymint VM service created, on an uninstall (MSI custom action)",
        verbWindowsOnly}},
      {"launch-for-users",
       {"start the app again for each person signed in, after an install SYSTEM ran (MSI "
        "custom action)",
        verbWindowsOnly}},
      {"check-install", {"report whether the post-install steps still hold", verbWindowsOnly}},
      {"version", {"print the build stamp", verbVersion}},
  };
  return table;
}

// The map iterates alphabetically, so the order for readers is kept apart.
const std::vector<std::string>& helpOrder() {
  static const std::vector<std::string> order = {
      "post-install",     "pre-uninstall", "stop-processes", "reopen-app", "clear-autostart",
      "autostart-status", "set-autostart", "undo-docker",    "notify",     "end-service-vms",
      "launch-for-users", "check-install", "version",
  };
  return order;
}

void printVerbs(const VerbHost& host) {
  std::string text =
      "usage: quarrymint-desktop [command] [flags]\n"
      "\n"
      "With no command, the app runs.\n"
      "\n"
      "Commands:\n";
  const auto& table = verbs();
  for (const std::string& name : helpOrder()) {
    // The lookup is dereferenced unchecked: a name in helpOrder() must exist in the table. Names
    // are padded to 16 columns, so "notify" gets ten spaces before the separating one.
    text += fmt::format("  {:<16} {}\n", name, table.find(name)->second.summary);
  }
  text +=
      "\n"
      "Flags:\n"
      "  -open, -background, -width, -height, -eval, -print-window-id\n";
  host.Err(text);
}

int runVerb(std::string_view name, const std::vector<std::string>& args, const VerbHost& host) {
  // "help" is not in the table, so it is answered before the lookup. Its text goes to host.Err as
  // after an unknown verb, but the code is 0.
  if (name == "help") {
    printVerbs(host);
    return 0;
  }
  const auto& table = verbs();
  auto it = table.find(name);
  if (it == table.end()) {
    host.Err(fmt::format("unknown command {}\n\n", base::Quote(name)));
    printVerbs(host);
    return 2;
  }
  // The folder is a temporary string that lives only until this call returns, so a verb must not
  // keep its dir view.
  auto ok = it->second.run(host, appDir(), args);
  if (ok) return 0;
  host.Err(ok.error().Text() + "\n");
  // Only an error tagged through usageError counts as wrong arguments; any other failure gives 1.
  return base::Is(ok.error(), ErrUsage) ? 2 : 1;
}

std::string appDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ".";
  if (exe.is_relative()) {
    std::string text = exe.string();
    // Dropping "./" keeps a dot out of the result: with /work as the current directory, "./app"
    // becomes /work/app and the folder /work, not "/work/.".
    if (text.starts_with("./")) text.erase(0, 2);
    exe = std::filesystem::absolute(text, ec);
    if (ec) return ".";
  }
  return exe.parent_path().string();
}

}  // namespace qm::quarrymint_desktop
