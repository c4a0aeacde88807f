/*
 * Checks a feedback note, adds facts about the app and posts it as JSON, then turns the reply into
 * one outcome word. FactsFor gathers the host, account address and system; Send takes them,
 * decodes the note, picks the endpoint from the host, has Build shape the body, calls the given
 * Poster and passes the reply to Outcome. A malformed call comes back as an error, while a refused
 * message or a failed post comes back as a word.
 */
#include "desktop/internal/bridge/feedback/feedback.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files/files.h"
#include "base/gotext/quote.h"
#include "base/gotext/space.h"
#include "base/gotext/utf8.h"
#include "base/json/record.h"
#include "base/log/log.h"

namespace qm::feedback {

namespace {

constexpr std::string_view kApp = "desktop_app";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool digits(std::string_view s) {
  // all_of is true for an empty range, so emptiness is refused first; this is what rejects
  // 127..0.1.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool loopback(std::string_view h) {
  if (h == "localhost" || h.ends_with(".localhost") || h == "::1") return true;
  if (!h.starts_with("127.")) return false;
  std::string_view rest = h.substr(4);
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if (i < 2 && dot == std::string_view::npos) return false;
    if (!digits(rest.substr(0, dot))) return false;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return rest.empty();
}

// The host part of an absolute URL, without port or IPv6 brackets.
std::string hostOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return "";
  std::string_view auth = url.substr(scheme + 3);
  // The authority is cut off before the search for @, so an @ in the path or query is not taken
  // for the end of the user info.
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (const std::size_t at = auth.rfind('@'); at != std::string_view::npos) {
    auth.remove_prefix(at + 1);
  }
  // An IPv6 host holds colons, so brackets must be handled before the cut at the port colon:
  // [::1]:8443 gives ::1.
  if (auth.starts_with('[')) {
    const std::size_t end = auth.find(']');
    return end == std::string_view::npos ? "" : std::string(auth.substr(1, end - 1));
  }
  return std::string(auth.substr(0, auth.find(':')));
}

bool atext(unsigned char c) {
  // Bytes from 0x80 up pass one at a time here; dotAtom checks the whole text for valid UTF-8.
  return std::isalnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
                                std::string_view::npos || c >= 0x80;
}

bool dotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  char prev = 0;
  for (char c : s) {
    if (c == '.' && prev == '.') return false;
    if (c != '.' && !atext(static_cast<unsigned char>(c))) return false;
    prev = c;
  }
  return base::ValidUTF8(s);
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    const base::DecodedRune r = base::DecodeRune(s);
    // At least one byte goes each round, so the loop ends whatever width the decoder reports.
    s.remove_prefix(std::max<std::size_t>(r.width, 1));
    ++n;
  }
  return n;
}

}  // namespace

std::string ProductionEndpoint() { return "https://" QM_FEEDBACK_HOST "/api/submit/"; }
std::string StagingEndpoint() { return "https://" QM_FEEDBACK_STAGING_HOST "/api/submit/"; }

const base::FieldSet<Note>& Note::JSONFields() {
  static const base::FieldSet<Note> fields{
      {"type", &Note::type},
      {"message", &Note::message},
      {"email", &Note::email},
      {"includeContext", &Note::includeContext},
      {"screen", &Note::screen},
  };
  return fields;
}

const base::FieldSet<Request>& Request::JSONFields() {
  static const base::FieldSet<Request> fields{
      {"kind", &Request::kind},
      {"type", &Request::type},
      {"message", &Request::message},
      {"email", &Request::email, base::kOmitEmpty},
      {"page", &Request::page, base::kOmitEmpty},
      {"appVersion", &Request::appVersion, base::kOmitEmpty},
      {"os", &Request::os, base::kOmitEmpty},
      {"app", &Request::app},
  };
  return fields;
}

const base::FieldSet<Origin>& Origin::JSONFields() {
  static const base::FieldSet<Origin> fields{
      {"host", &Origin::host},
      {"url", &Origin::url},
      {"user", &Origin::user},
      {"loggedIn", &Origin::loggedIn},
  };
  return fields;
}

bool plainAddress(std::string_view text) {
  // Splitting at the last @ is enough: an earlier one stays in the local part, where atext refuses
  // it.
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  return dotAtom(text.substr(0, at)) && dotAtom(text.substr(at + 1));
}

std::string AccountEmail(const std::vector<Origin>& origins) {
  for (const Origin& o : origins) {
    // Signed-out rows and users that are not bare addresses are passed over, so a later row can
    // still supply the address.
    if (!o.loggedIn) continue;
    const std::string_view user = base::TrimSpace(o.user);
    if (plainAddress(user)) return std::string(user);
  }
  return "";
}

std::string osVersionFrom(const std::string& path) {
  base::Expected<std::string> text = base::ReadFile(path, 64 << 10);
  if (!text) return "Linux";
  std::string name;
  std::string version;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    std::string_view value = base::TrimSpace(line.substr(eq + 1));
    // Only a matching pair of quotes comes off; the size check keeps a lone quote from counting as
    // both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "NAME") name = value;
    if (key == "VERSION_ID") version = value;
  }
  // Trimming removes the joining space when NAME or VERSION_ID is missing, so a NAME alone has no
  // trailing blank.
  std::string out = std::string(base::TrimSpace(name + " " + version));
  return out.empty() ? "Linux" : out;
}

std::string OSVersion() { return osVersionFrom("/etc/os-release"); }

Facts FactsFor(const std::vector<Origin>& origins, const std::string& appVersion) {
  Facts f;
  f.AccountEmail = AccountEmail(origins);
  f.OS = OSVersion();
  if (!origins.empty()) {
    f.Host = origins.front().host;
    // The URL's host wins; the row's own host stays when the URL gives none.
    if (std::string h = hostOf(origins.front().url); !h.empty()) f.Host = std::move(h);
  }
  f.AppVersion = appVersion;
  return f;
}

// Staging is chosen for loopback hosts and for a label ending in -stg: "CP-Stg.Lab." becomes
// cp-stg.lab and matches on its first label, while stg.lab goes to production, as does an empty
// host.
std::string Endpoint(std::string_view host) {
  std::string h = lower(base::TrimSpace(host));
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.ends_with('.')) h.pop_back();
  if (h.empty()) return ProductionEndpoint();
  bool staging = loopback(h);
  std::string_view labels = h;
  while (!staging && !labels.empty()) {
    const std::size_t dot = labels.find('.');
    staging = labels.substr(0, dot).ends_with("-stg");
    labels = dot == std::string_view::npos ? std::string_view() : labels.substr(dot + 1);
  }
  return staging ? StagingEndpoint() : ProductionEndpoint();
}

Request Build(std::string_view app, const Note& note, std::string_view accountEmail,
              const Context& context) {
  Request r{.kind = "feedback", .type = note.type, .app = std::string(app)};
  r.message = std::string(base::TrimSpace(note.message));
  r.email = std::string(base::TrimSpace(accountEmail));
  // The account's address wins; the typed one is used only without it.
  if (r.email.empty()) r.email = std::string(base::TrimSpace(note.email));
  if (note.includeContext) {
    r.page = context.Page;
    r.appVersion = context.AppVersion;
    r.os = context.OS;
  }
  return r;
}

std::string Outcome(int status, std::string_view answer) {
  // With exceptions off, text that is not JSON gives a discarded value, which is no object, so
  // both fields fall back to null and the status decides.
  const nlohmann::json v = nlohmann::json::parse(answer, nullptr, false);
  const nlohmann::json none;
  const nlohmann::json& ok = v.is_object() && v.contains("ok") ? v["ok"] : none;
  const nlohmann::json& err = v.is_object() && v.contains("error") ? v["error"] : none;
  // is_string comes first because get would throw on another type.
  const auto errIs = [&](std::string_view word) { return err.is_string() && err.get<std::string>() == word; };
  // A 2xx status needs ok to be true as well: 200 with ok false ends as failed, unless error says
  // rate_limited.
  if (status >= 200 && status <= 299 && ok.is_boolean() && ok.get<bool>()) return "sent";
  if (status == 429 || errIs("rate_limited")) return "rate_limited";
  if (status == 400 && errIs("invalid_email")) return "invalid_email";
  if (status == 400 && (errIs("invalid_type") || errIs("message_required"))) return "invalid";
  return "failed";
}

base::Expected<std::string> Send(const base::Context& ctx, const Poster& post,
                                 const std::vector<std::string>& args, const Facts& facts) {
  if (args.size() != 1) return base::Fail("sendFeedback takes one note");
  base::Expected<Note> note = base::DecodeJSON<Note>(args[0]);
  if (!note) return base::Fail("sendFeedback: the note is not one", note.error());
  if (note->type != "idea" && note->type != "problem" && note->type != "question") {
    return base::Fail(fmt::format("sendFeedback: {} is not a kind of feedback", base::Quote(note->type)));
  }
  // The limit counts characters, not bytes, over the untrimmed message: 5000 pass, 5001 do not.
  if (base::TrimSpace(note->message).empty() || runeCount(note->message) > MessageLimit) {
    return std::string("invalid");
  }
  std::string screen = note->screen;
  // A screen that does not start with a slash or is over 200 bytes is dropped, and the note still
  // goes.
  if (!screen.empty() && (!screen.starts_with('/') || screen.size() > screenLimit)) screen.clear();
  const std::string endpoint = Endpoint(facts.Host);
  const std::string body =
      base::EncodeJSON(Build(kApp, *note, facts.AccountEmail, Context{screen, facts.AppVersion, facts.OS}));
  // Calling an empty std::function would throw, so a host without a poster ends here, after the
  // note has passed its checks.
  if (!post) {
    base::Logf("feedback: this host sends no feedback, so the note to {} was not sent", endpoint);
    return std::string("failed");
  }
  base::Expected<Answer> answer = post(ctx, endpoint, body);
  if (!answer) {
    base::Logf("feedback: no answer from {}: {}", endpoint, answer.error().Text());
    return std::string("failed");
  }
  const std::string outcome = Outcome(answer->Status, answer->Body);
  base::Logf("feedback: {} answered {} ({})", endpoint, answer->Status, outcome);
  return outcome;
}

}  // namespace qm::feedback
