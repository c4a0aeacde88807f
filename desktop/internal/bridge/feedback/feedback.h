// Feedback notes from the page to the makers: the request body, the
// endpoint, the HTTPS post and the outcome word answered to the page.
//
//   feedback::Facts facts = feedback::FactsFor(origins, appVersion);
//   base::Expected<std::string> word = feedback::Send(ctx, feedback::Post, args, facts);
//   // "sent", "rate_limited", "invalid_email", "invalid" or "failed"
//
// The log lines name the endpoint, the status and the outcome, never the
// note or an address.
//
// Thread-safety: pure functions; Send and Post block their caller.
#ifndef DESKTOP_INTERNAL_BRIDGE_FEEDBACK_FEEDBACK_H_
#define DESKTOP_INTERNAL_BRIDGE_FEEDBACK_FEEDBACK_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::feedback {

inline constexpr std::chrono::seconds Timeout{15};
inline constexpr std::size_t replyLimit = 65536;
inline constexpr std::size_t MessageLimit = 5000;
inline constexpr std::size_t screenLimit = 200;

// The feedback service's two addresses; their hosts are build settings.
std::string ProductionEndpoint();
std::string StagingEndpoint();

// What a post answered.
struct Answer {
  int Status = 0;
  std::string Body{};
};

// Posts body to the endpoint; a transport failure is an error.
using Poster = std::function<base::Expected<Answer>(const base::Context& ctx,
                                                    const std::string& endpoint,
                                                    const std::string& body)>;

struct Note {
  std::string type{};
  std::string message{};
  std::string email{};
  bool includeContext = false;
  std::string screen{};
  static const base::FieldSet<Note>& JSONFields();
};

struct Request {
  std::string kind{};
  std::string type{};
  std::string message{};
  std::string email{};
  std::string page{};
  std::string appVersion{};
  std::string os{};
  std::string app{};
  static const base::FieldSet<Request>& JSONFields();
};

struct Context {
  std::string Page{};
  std::string AppVersion{};
  std::string OS{};
};

struct Facts {
  std::string Host{};
  std::string AccountEmail{};
  std::string AppVersion{};
  std::string OS{};
};

// The fields of a control plane row the facts read.
struct Origin {
  std::string host{};
  std::string url{};
  std::string user{};
  bool loggedIn = false;
  static const base::FieldSet<Origin>& JSONFields();
};

Facts FactsFor(const std::vector<Origin>& origins, const std::string& appVersion);
// The first signed-in control plane's user when it is a bare e-mail address.
std::string AccountEmail(const std::vector<Origin>& origins);
// Whether text is exactly one addr-spec (local@domain, dot-atoms only).
bool plainAddress(std::string_view text);
std::string Endpoint(std::string_view host);
Request Build(std::string_view app, const Note& note, std::string_view accountEmail,
              const Context& context);
std::string Outcome(int status, std::string_view answer);
// "<NAME> <VERSION_ID>" of /etc/os-release, or "Linux".
std::string OSVersion();
// OSVersion over a given os-release file.
std::string osVersionFrom(const std::string& path);

// args: the call's arguments, each a JSON text.
base::Expected<std::string> Send(const base::Context& ctx, const Poster& post,
                                 const std::vector<std::string>& args, const Facts& facts);

struct PostOptions {
  std::chrono::nanoseconds Timeout = feedback::Timeout;
  // PEM certificates trusted besides the system's store (tests).
  std::string ExtraTrust{};
};
// The default Poster: HTTPS only, TLS 1.2 or later, the system trust store,
// the host name checked, no redirects followed, no proxy.
base::Expected<Answer> Post(const base::Context& ctx, const std::string& endpoint,
                            const std::string& body, const PostOptions& opts = {});

}  // namespace qm::feedback

#endif  // DESKTOP_INTERNAL_BRIDGE_FEEDBACK_FEEDBACK_H_
