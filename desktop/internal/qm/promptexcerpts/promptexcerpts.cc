/*
 * Keeps cut prompt heads by session uid. Fill marks the uids it wants, reads them batch by batch
 * without the lock, and lets keep turn each Heads into entries, which Excerpt then looks up. A
 * generation number ties each read to the state it began in. ParseAnswers and HeadsFromAnswers
 * turn the tool's JSON output into the same Heads that a Reader returns.
 */
#include "desktop/internal/qm/promptexcerpts/promptexcerpts.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/gotext/space.h"
#include "base/gotext/utf8.h"
#include "base/json/read.h"
#include "base/json/record.h"

namespace qm::promptexcerpts {

const base::FieldSet<Answer>& Answer::JSONFields() {
  static const base::FieldSet<Answer> fields{
      {"namespace", &Answer::Namespace},
      {"name", &Answer::Name},
      {"uid", &Answer::UID},
      {"texts", &Answer::Texts},
      {"autoResume", &Answer::AutoResume, base::kOmitEmpty},
  };
  return fields;
}

namespace {

std::string inlinePrompt(const api::Object& o) {
  return Cut(base::GetString(o.Spec, "prompt", "inline"));
}

}  // namespace

std::string Cut(std::string_view text) {
  std::size_t at = 0;
  // Steps by whole decoded characters, so a valid multi-byte character is never split.
  for (std::size_t n = 0; n < Chars && at < text.size(); ++n) {
    at += base::DecodeRune(text.substr(at)).width;
  }
  return std::string(text.substr(0, at));
}

Set::Set(Reader read) : read_(std::move(read)) {}

std::string Set::Excerpt(const api::Object& o) const {
  {
    std::lock_guard lock(mu_);
    auto it = byUID_.find(o.Metadata.UID);
    // An unknown uid and a session without a head look the same to the caller. Only a fromObject
    // entry goes on to the inline prompt below.
    if (it == byUID_.end() || it->second.kind == entryKind::absent) return {};
    if (it->second.kind == entryKind::answered) return it->second.excerpt;
  }
  return inlinePrompt(o);
}

std::string ExcerptOf(const Set* set, const api::Object& o) {
  if (set == nullptr) return inlinePrompt(o);
  return set->Excerpt(o);
}

void Set::Fill(const base::Context& ctx, std::span<const api::Object> objects) {
  std::map<std::string, std::vector<ask>> byNamespace;
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    // Read under the same lock that sets the marks, so a Reset after this point is noticed before
    // an answer is stored.
    gen = gen_;
    for (const api::Object& o : objects) {
      const api::ObjectMeta& m = o.Metadata;
      if (m.UID.empty() || m.Namespace.empty() || m.Name.empty()) continue;
      // This also drops a uid repeated within objects, as its first occurrence is already marked.
      if (byUID_.contains(m.UID) || inflight_.contains(m.UID)) continue;
      inflight_.insert(m.UID);
      byNamespace[m.Namespace].push_back(ask{m.Name, m.UID});
    }
  }
  for (const auto& [ns, asks] : byNamespace) {
    // With 250 asks the batches start at 0, 100 and 200 and hold 100, 100 and 50 names.
    for (std::size_t start = 0; start < asks.size(); start += batchSize) {
      const std::span<const ask> batch =
          std::span(asks).subspan(start, std::min(batchSize, asks.size() - start));
      std::vector<std::string> names;
      names.reserve(batch.size());
      for (const ask& a : batch) names.push_back(a.name);
      // A fill whose context ended asks nothing more; its marks are still
      // removed so that a later fill asks again.
      const Heads heads = ctx.Done() ? Heads{.Failed = true} : read_(ctx, ns, names);
      std::lock_guard lock(mu_);
      // Reset has cleared the marks, and a later Fill may have set new ones for the same uids, so
      // a stale answer must touch neither entries nor marks.
      if (gen != gen_) continue;
      // Tested before the batch is added, so the map can pass maxEntries by up to one batch.
      if (byUID_.size() > maxEntries) byUID_.clear();
      keep(heads, batch, byUID_);
      // Marks go even when the read failed and stored nothing; otherwise these uids would be
      // skipped until a Reset.
      for (const ask& a : batch) inflight_.erase(a.uid);
    }
  }
}

void Set::Reset() {
  std::lock_guard lock(mu_);
  byUID_.clear();
  inflight_.clear();
  ++gen_;
}

std::size_t Set::size() const {
  std::lock_guard lock(mu_);
  return byUID_.size();
}

void keep(const Heads& h, std::span<const ask> batch, std::map<std::string, entry>& byUID) {
  if (h.Failed) return;
  for (const ask& a : batch) {
    // Must come before the lookup in ByName, or a name the read did not reach would be stored as
    // absent and not asked again.
    if (h.Unread.contains(a.name)) continue;
    if (h.Missing) {
      byUID[a.uid] = entry{entryKind::fromObject, {}};
      continue;
    }
    auto found = h.ByName.find(a.name);
    if (found == h.ByName.end()) {
      byUID[a.uid] = entry{entryKind::absent, {}};
      continue;
    }
    const api::AgentSessionPromptExcerpt& e = found->second;
    // A head of another incarnation of the name belongs to that one.
    const std::string& uid = e.UID.empty() ? a.uid : e.UID;
    byUID[uid] = entry{entryKind::answered, Cut(e.Head)};
  }
}

base::Expected<std::vector<Answer>> ParseAnswers(std::string_view output) {
  const std::string_view text = base::TrimSpace(output);
  if (text.empty()) return std::vector<Answer>{};
  if (text.front() == '[') return base::DecodeJSON<std::vector<Answer>>(text);
  base::Expected<Answer> one = base::DecodeJSON<Answer>(text);
  if (!one) return base::Fail(one.error());
  if (one->Name.empty()) return base::Fail("the answer names no session");
  return std::vector<Answer>{std::move(*one)};
}

std::optional<std::string> PromptText(std::span<const api::AgentSessionText> texts) {
  for (const api::AgentSessionText& t : texts) {
    if (t.Path == "spec.prompt.inline" && t.Kind == "prompt") return t.Text;
  }
  return std::nullopt;
}

Heads HeadsFromAnswers(std::string_view ns, std::span<const std::string> names,
                       std::span<const Answer> answers, bool runSucceeded) {
  Heads h;
  std::set<std::string, std::less<>> answered;
  for (const Answer& a : answers) {
    if (!a.Namespace.empty() && a.Namespace != ns) continue;
    // Counts even without a prompt text: after a failed run such a name is not unread, and keep
    // makes it absent.
    answered.insert(a.Name);
    if (std::optional<std::string> text = PromptText(a.Texts)) {
      h.ByName[a.Name] =
          api::AgentSessionPromptExcerpt{.Name = a.Name, .UID = a.UID, .Head = *text};
    }
  }
  if (!runSucceeded) {
    for (const std::string& name : names) {
      if (!answered.contains(name)) h.Unread.insert(name);
    }
  }
  return h;
}

}  // namespace qm::promptexcerpts
