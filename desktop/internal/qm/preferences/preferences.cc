/*
 * Keeps string preferences in two places, a JSON file in the home folder and the signed-in
 * account, and decides which one takes a change. A read starts with the file, asks the daemon
 * which control planes are signed in, and fetches account values only over a connection which that
 * status confirms. A write tries the account first and falls back to the file. File changes go
 * through Merge, whose mutex spans reading, changing and writing, so saves through one File keep
 * each other's keys.
 */
#include "desktop/internal/qm/preferences/preferences.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/files/files.h"
#include "base/json/parse.h"
#include "base/json/record.h"
#include "base/json/write.h"
#include "base/log/log.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "desktop/internal/qm/write_file_atomic.h"
#include "internal/cli/localapi/targeted.h"

namespace qm::preferences {

namespace {

// The file's map. A missing file and one that does not decode as an object
// of strings are empty; any other read failure is an error, so that a save
// never replaces a file it could not read without keeping it.
base::Expected<Map> loadStrict(std::string_view home) {
  const std::string path = filePath(home);
  base::Expected<std::string> text = base::ReadFile(path);
  if (!text) {
    if (text.error().Errno() == ENOENT) return Map{};
    return base::Fail(text.error());
  }
  base::Expected<nlohmann::json> doc = base::ParseJSON(*text);
  // Text that does not parse counts as a success with an empty map, so the next Merge overwrites
  // it in place; only a failed read leads to keepUnreadable.
  if (!doc || !doc->is_object()) return Map{};
  Map out;
  for (const auto& [key, value] : doc->items()) {
    // One value of another type drops the whole map: {"a":"1","b":2} loads as empty, not as a
    // alone.
    if (!value.is_string()) return Map{};
    out[key] = value.get<std::string>();
  }
  return out;
}

// Moves the unreadable device file aside under a name that says so,
// never over an earlier one, so that a fresh file can take its place
// without losing what the old one held.
base::Expected<> keepUnreadable(std::string_view home, const base::Error& why) {
  const std::string path = filePath(home);
  // Tries .unreadable, then .unreadable-2 up to .unreadable-100. A taken name leads on to the
  // next; other failures end the search at once.
  for (int n = 1; n <= 100; ++n) {
    std::string kept = path + ".unreadable";
    if (n > 1) kept += "-" + std::to_string(n);
    // The kernel checks and moves in one step, so a file that appears under the kept name in
    // between is not replaced.
    int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
      // A file system without the no-replace flag: look first, then move.
      if (::access(kept.c_str(), F_OK) == 0) continue;
      moved = ::rename(path.c_str(), kept.c_str());
    }
    if (moved == 0) {
      base::Logf("prefs: kept the unreadable {} as {} ({}); saving a fresh one", kFileName, kept,
                 why.Text());
      return {};
    }
    if (errno != EEXIST) return base::Fail(base::Error::FromErrno("rename " + path, errno));
  }
  return base::Fail("no free name to keep " + path + " under");
}

}  // namespace

const base::FieldSet<Connection>& Connection::JSONFields() {
  using T = Connection;
  static const base::FieldSet<T> fields{
      {"origin", &T::Origin},
      {"url", &T::URL},
      {"subject", &T::Subject},
      {"connection", &T::WriteConnection},
  };
  return fields;
}

const base::FieldSet<View>& View::JSONFields() {
  static const base::FieldSet<View> fields{
      {"scope", &View::Scope},
      {"account", &View::Account},
      {"device", &View::Device},
  };
  return fields;
}

const base::FieldSet<Save>& Save::JSONFields() {
  static const base::FieldSet<Save> fields{
      {"scope", &Save::Scope},
      {"account", &Save::Account},
      {"device", &Save::Device},
  };
  return fields;
}

std::string filePath(std::string_view home) {
  return std::string(home) + "/" + std::string(kFileName);
}

Map File::Load(std::string_view home) const {
  if (home.empty()) return {};
  base::Expected<Map> m = loadStrict(home);
  return m ? std::move(*m) : Map{};
}

base::Expected<> File::Merge(std::string_view home, const Map& patch) {
  // Checked before home, so an empty patch succeeds even without a home folder.
  if (patch.empty()) return {};
  if (home.empty()) return base::Fail("the Quarrymint data directory is unavailable");
  // Taken before the read: if two saves started from the same old map, the later write would drop
  // the other's keys.
  std::lock_guard lock(mu_);
  base::Expected<Map> current = loadStrict(home);
  if (!current) {
    // Read as empty, like Load; the old file stays beside the new one.
    if (auto kept = keepUnreadable(home, current.error()); !kept) {
      return base::Fail("keep the unreadable device preferences", kept.error());
    }
    current = Map{};
  }
  // Patch values win: {"z":"1"} with the patch {"m":"2","z":"3"} becomes {"m":"2","z":"3"}.
  for (const auto& [key, value] : patch) (*current)[key] = value;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, value] : *current) doc[key] = value;
  return WriteFileAtomic(filePath(home), base::ToJSON(doc));
}

std::optional<api::UserPreferencesProfile> exchangePreferences(const base::Context& ctx,
                                                               const apiread::Exchange& exchange,
                                                               const Connection& scope,
                                                               const std::optional<Map>& patch) {
  // Without a connection nothing is sent. Write passes its caller's scope straight on, so a scope
  // that Read left blank stops here.
  if (scope.WriteConnection.empty() || !exchange) return std::nullopt;
  std::string body;
  if (patch) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : *patch) doc[key] = value;
    body = base::ToJSON(doc);
  }
  // The flag asks whether there is a patch, not whether it has keys: an empty map is still sent as
  // a change.
  const localapi::Request req = localapi::UserPreferencesAt(scope.Origin, patch.has_value());
  const apiread::OriginWrite write{.origin = scope.Origin, .connection = scope.WriteConnection};
  auto [rctx, cancel] = base::WithTimeout(ctx, kRequestWait);
  base::Expected<apiread::Answer> answer = write.Send(rctx, exchange, req, body);
  cancel();
  if (!answer || answer->NotSent || answer->Status < 200 || answer->Status > 299) {
    return std::nullopt;
  }
  base::Expected<api::UserPreferencesProfile> profile =
      base::DecodeJSON<api::UserPreferencesProfile>(answer->Body);
  // A profile of another subject is discarded. Read then reports no account values, and Write
  // treats the change as not taken and keeps it in the file.
  if (!profile || profile->Subject != scope.Subject) return std::nullopt;
  return std::move(*profile);
}

View File::Read(const base::Context& ctx, const apiread::Exchange& exchange, std::string_view home,
                const Connection& scope) const {
  View view;
  view.Device = Load(home);
  // All three are needed for the match below; with one missing, the device map is returned and no
  // request is made.
  if (scope.Origin.empty() || scope.URL.empty() || scope.Subject.empty()) return view;

  std::optional<devicestatus::Status> status =
      apiread::ReadDeviceStatus(ctx, exchange, kStatusWait);
  if (!status) return view;
  for (const devicestatus::Origin& o : status->Origins) {
    if (!o.LoggedIn || o.Name != scope.Origin || o.URL != scope.URL || o.Subject != scope.Subject) {
      continue;
    }
    // The daemon's current connection, never the one the page remembers.
    Connection confirmed = scope;
    confirmed.WriteConnection = o.WriteConnection;
    std::optional<api::UserPreferencesProfile> profile =
        exchangePreferences(ctx, exchange, confirmed, std::nullopt);
    if (profile) {
      // Scope is set together with Account, so a blank Scope means no account was read, and a
      // filled one carries the connection that a later Write needs.
      view.Scope = confirmed;
      view.Account = std::move(profile->Preferences);
    }
    // The first match settles it, even when its exchange gave nothing.
    break;
  }
  return view;
}

base::Expected<> File::Write(const base::Context& ctx, const apiread::Exchange& exchange,
                             std::string_view home, bool canWrite, const Save& save) {
  if (save.Account.empty()) return Merge(home, save.Device);
  if (canWrite && exchangePreferences(ctx, exchange, save.Scope, save.Account)) {
    return Merge(home, save.Device);
  }
  // The account could not take the change: keep it on this computer.
  Map kept = save.Account;
  // Device values go in last and win: account {"a":"1","k":"1"} with device {"k":"2"} is saved as
  // {"a":"1","k":"2"}.
  for (const auto& [key, value] : save.Device) kept[key] = value;
  return Merge(home, kept);
}

}  // namespace qm::preferences
