// The page's small preferences: string values under string keys, kept with
// the signed-in account where the control plane can hold them, and on this
// computer in desktop-preferences.json otherwise.
//
// The core owns one File for the process, so that saves of the device file
// never lose each other's keys:
//
//   preferences::File file;
//   preferences::View v = file.Read(ctx, exchange, home, scope);
//   base::Expected<> saved = file.Write(ctx, exchange, home, gateOpen,
//                                       {.Scope = v.Scope, .Device = {{"tipSeen", "1"}}});
//
// An account change that the control plane cannot take stays on this
// computer. A device file that exists but cannot be read is read as empty;
// the next save keeps it beside the fresh one as
// desktop-preferences.json.unreadable.
//
// Thread-safety: a File may be used from any number of threads. Merge
// holds its mutex from the read of the file to the end of the write; Load
// and Read take no lock (the atomic write means they never see half a
// file).
#ifndef DESKTOP_INTERNAL_QM_PREFERENCES_PREFERENCES_H_
#define DESKTOP_INTERNAL_QM_PREFERENCES_PREFERENCES_H_

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "pkg/api/route_docs.h"

namespace qm::preferences {

using Map = std::map<std::string, std::string>;

// The device preferences file in the home folder.
inline constexpr std::string_view kFileName = "desktop-preferences.json";

// How long the device status read and each preferences request may take.
inline constexpr std::chrono::seconds kStatusWait{5};
inline constexpr std::chrono::seconds kRequestWait{8};

// The control plane whose account preferences are meant.
struct Connection {
  // The control plane's name.
  std::string Origin{};
  std::string URL{};
  // The signed-in subject.
  std::string Subject{};
  // The daemon's write connection to that control plane (JSON "connection").
  std::string WriteConnection{};

  bool operator==(const Connection&) const = default;
  static const base::FieldSet<Connection>& JSONFields();
};

struct View {
  Connection Scope{};
  // The account preferences; nothing when they were not read.
  std::optional<Map> Account{};
  // The device preferences, an object even when empty.
  std::optional<Map> Device{Map{}};

  bool operator==(const View&) const = default;
  static const base::FieldSet<View>& JSONFields();
};

struct Save {
  Connection Scope{};
  // Changed account preferences.
  Map Account{};
  // Changed device preferences.
  Map Device{};

  bool operator==(const Save&) const = default;
  static const base::FieldSet<Save>& JSONFields();
};

class File {
 public:
  // The device preferences; empty when home is empty or the file is
  // missing, unreadable or not an object of strings.
  Map Load(std::string_view home) const;

  // Sets the patch's keys in the device file. An empty patch does nothing;
  // an empty home is refused. A file that exists but cannot be read is
  // moved aside (".unreadable", then ".unreadable-2" ...) and a fresh one
  // holding only the patch is written.
  base::Expected<> Merge(std::string_view home, const Map& patch);

  // The device preferences, and the account preferences of scope when the
  // daemon confirms that control plane signed in with that subject.
  View Read(const base::Context& ctx, const apiread::Exchange& exchange, std::string_view home,
            const Connection& scope) const;

  // Sends the account changes when canWrite and the control plane takes
  // them; otherwise keeps them in the device file (device values win on
  // equal keys). Only the merge's error is reported.
  base::Expected<> Write(const base::Context& ctx, const apiread::Exchange& exchange,
                         std::string_view home, bool canWrite, const Save& save);

 private:
  std::mutex mu_;
};

// One request to the control plane's user-preferences resource: GET, or
// PATCH with patch. Nothing unless it went out, answered 2xx with a profile
// of scope's subject.
std::optional<api::UserPreferencesProfile> exchangePreferences(const base::Context& ctx,
                                                               const apiread::Exchange& exchange,
                                                               const Connection& scope,
                                                               const std::optional<Map>& patch);

// <home>/desktop-preferences.json.
std::string filePath(std::string_view home);

}  // namespace qm::preferences

#endif  // DESKTOP_INTERNAL_QM_PREFERENCES_PREFERENCES_H_
