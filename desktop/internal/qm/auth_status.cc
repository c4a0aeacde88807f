// JSON forms of the account status records, and the words and tints of one
// origin: its status and the warning shown before its session ends.
#include "desktop/internal/qm/auth_status.h"

#include <fmt/format.h>

#include <ctime>
#include <string>

#include "base/gotext/space.h"
#include "base/json/record.h"
#include "pkg/api/time.h"

namespace qm {

const base::FieldSet<Daemon>& Daemon::JSONFields() {
  using T = Daemon;
  // Built once, on the first call, and handed out by reference after that, so callers may keep the
  // reference. Each entry ties a JSON key to a member, and renaming a key here changes the
  // document.
  static const base::FieldSet<T> fields{
      {"running", &T::Running},
      {"pid", &T::Pid},
      {"version", &T::Version},
  };
  return fields;
}

const base::FieldSet<Origin>& Origin::JSONFields() {
  using T = Origin;
  // The namespace key here is "namespace", while the tool's record spells it "defaultNamespace",
  // so one table can't stand in for the other.
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"url", &T::URL},
      {"host", &T::Host},
      {"user", &T::User},
      {"subject", &T::Subject},
      {"namespace", &T::Namespace},
      {"backendVersion", &T::BackendVersion},
      {"needsReauth", &T::NeedsReauth},
      {"reachable", &T::Reachable},
      {"loggedIn", &T::LoggedIn},
      {"groups", &T::Groups, base::kOmitEmpty},
      {"groupsUnreadable", &T::GroupsUnreadable},
      {"sessionExpiresAt", &T::SessionExpiresAt},
  };
  return fields;
}

const base::FieldSet<cliOrigin>& cliOrigin::JSONFields() {
  using T = cliOrigin;
  // SessionExpiresAt is a string member here, unlike in Origin, so decoding keeps the text as it
  // came and a malformed date doesn't fail the document at this step.
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"url", &T::URL},
      {"user", &T::User, base::kOmitEmpty},
      {"defaultNamespace", &T::DefaultNamespace, base::kOmitEmpty},
      {"subject", &T::Subject, base::kOmitEmpty},
      {"loggedIn", &T::LoggedIn},
      {"writeConnection", &T::WriteConnection, base::kOmitEmpty},
      {"sessionExpiresAt", &T::SessionExpiresAt, base::kOmitEmpty},
      {"backendVersion", &T::BackendVersion, base::kOmitEmpty},
      {"reachable", &T::Reachable},
      {"needsReauth", &T::NeedsReauth},
      {"groups", &T::Groups, base::kOmitEmpty},
      {"groupsUnreadable", &T::GroupsUnreadable, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<cliAuthStatus>& cliAuthStatus::JSONFields() {
  using T = cliAuthStatus;
  static const base::FieldSet<T> fields{
      {"cliVersion", &T::CLIVersion},
      {"dataDir", &T::DataDir},
      {"daemon", &T::Daemon},
      {"nodeUID", &T::NodeUID, base::kOmitEmpty},
      {"origins", &T::Origins},
      {"originsUnavailable", &T::OriginsUnavailable, base::kOmitEmpty},
      {"managed", &T::Managed, base::kOmitEmpty},
      {"localFleet", &T::LocalFleet, base::kOmitEmpty},
  };
  return fields;
}

base::Expected<cliAuthStatus> decodeCLIAuthStatus(std::string_view out) {
  // Trimming turns blank output into empty text, which the decoder refuses like any other
  // malformed document.
  auto doc = base::DecodeJSON<cliAuthStatus>(base::TrimSpace(out));
  if (!doc) return base::Fail("decode the account status", doc.error());
  return std::move(*doc);
}

namespace {

using std::chrono::hours;

// Written in English whatever the process locale says, like every other
// sentence the page shows.
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
// Indexed by tm_mon, which counts from 0, so January must come first; the weekday table likewise
// starts at Sunday because tm_wday is 0 on Sundays.
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// The date of t in the local time zone, as "Friday, March 7".
std::string localDate(base::NanoTime t) {
  // floor rounds towards the past also before 1970, where a plain cast would round a fractional
  // second forward.
  const std::time_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return "";
  // The remainders keep the indexes inside the tables; tm_mday already counts from 1 and needs no
  // shift.
  return fmt::format("{}, {} {}", kWeekdays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12], tm.tm_mday);
}

// The time left, in the words of the warning.
std::string timeLeft(std::chrono::nanoseconds left) {
  if (left < hours(24)) return "less than a day";
  if (left < hours(48)) return "1 day";
  // Whole days, rounded down: 167 hours gives "6 days" and 168 hours "7 days". The branches above
  // keep this at 2 or more, so the plural fits.
  return fmt::format("{} days", left / hours(24));
}

}  // namespace

bool Origin::SessionEndsSoon(base::NanoTime now) const {
  if (!LoggedIn || NeedsReauth || SessionExpiresAt == api::kZeroTime) return false;
  // A session ending exactly at now counts as ended, which also keeps the difference below
  // positive.
  if (!(now < SessionExpiresAt)) return false;
  return SessionExpiresAt - now <= SessionEndWarning;
}

std::string Origin::SessionEndText(base::NanoTime now) const {
  // Both calls get the same now, so timeLeft is never given a zero or negative span.
  if (!SessionEndsSoon(now)) return "";
  return fmt::format(
      "Your session for {} ends in {}, on {}. Sign in again before then to keep reaching its "
      "workstations.",
      Host, timeLeft(SessionExpiresAt - now), localDate(SessionExpiresAt));
}

std::string Origin::StatusClass() const {
  // Checked first, so a pending re-authentication shows as an error whether or not LoggedIn is
  // set; Reachable matters just for a signed-in origin.
  if (NeedsReauth) return "error";
  if (!LoggedIn) return "stopped";
  return Reachable ? "running" : "transitive";
}

std::string Origin::StatusText() const {
  // NeedsReauth plays no part in the words; it shows through StatusClass.
  if (!LoggedIn) return "Not signed in";
  return User.empty() ? "signed in" : User;
}

}  // namespace qm
