/*
 * Translates the typed search of the session list into filter terms for the daemon and a free-text
 * word. Both sides split the query into the same words and ask the same column list, so a word
 * naming a known column is not taken as free text. A column that has no daemon field gives no
 * terms, and the search for a deciding word goes on.
 */
#include "internal/tui/sessionchat/sessionlist/serverfilter/serverfilter.h"

#include <fmt/format.h>

#include "internal/tui/termui/fieldterm/fieldterm.h"

namespace qm::serverfilter {
namespace {

// The cell text the list shows for a session waiting for input, with its
// background processes: a phase value typed as any part of it also asks for
// the phase WaitingForInput.
bool MatchesWorkCell(std::string_view value) {
  const std::string lower = fieldterm::ToLower(value);
  // The cell shows a count that can be any number, so any digit is taken as a match.
  if (fieldterm::HasDigit(lower)) return true;
  if (fieldterm::ToLower("AcceptsInput (").find(lower) != std::string::npos) return true;
  // 1 and 2 stand for the singular and plural wording. The number is cut off because digits were
  // handled above, leaving " bg process)" and " bg processes)"; "process)" is found only in the
  // first.
  for (int n : {1, 2}) {
    std::string text = BGProcesses(n);
    const std::size_t digits = text.find_first_not_of("0123456789");
    text = fieldterm::ToLower(text.substr(digits)) + ")";
    if (text.find(lower) != std::string::npos) return true;
  }
  return false;
}

// Expects the column in upper case, as in Columns.
std::vector<Term> TermsFor(std::string_view column, const std::string& value, bool scoped) {
  if (column == "NAME") {
    if (!scoped) return {};
    return {{"name", value}};
  }
  if (column == "PHASE") {
    std::vector<Term> terms{{"status.phase", value}};
    if (MatchesWorkCell(value)) terms.push_back({"status.phase", "WaitingForInput"});
    return terms;
  }
  if (column == "NAMESPACE") return {{"namespace", value}};
  if (column == "WORKSTATION") {
    return {{"status.workstation", value}, {"spec.workstationRef.name", value}};
  }
  return {};
}

// Accepts an empty value, so "phase:" is kept out of the needle although it gives the daemon
// nothing to filter on.
bool IsFieldTerm(std::string_view word) {
  const fieldterm::FieldValue fv = fieldterm::SplitFieldValue(word);
  return fv.ok && fieldterm::IsKnownColumn(fv.field, Columns());
}

}  // namespace

const std::vector<std::string>& Columns() {
  static const std::vector<std::string> columns{
      "NAME",     "OWNER", "DISPLAY NAME", "PHASE",  "WAITING",
      "WORKSTATION", "AGENT", "ACTIVITY", "PROMPT", "NAMESPACE"};
  return columns;
}

std::vector<Term> ServerFilter(std::string_view query, bool scoped) {
  for (std::string_view word : fieldterm::Words(query)) {
    const fieldterm::FieldValue fv = fieldterm::SplitFieldValue(word);
    if (!fv.ok || fv.value.empty() || !fieldterm::IsKnownColumn(fv.field, Columns())) continue;
    // The column check ignores case but TermsFor compares exactly, so "phase" must become "PHASE"
    // first.
    std::vector<Term> terms = TermsFor(fieldterm::ToUpper(fv.field), fv.value, scoped);
    if (!terms.empty()) return terms;
  }
  return {};
}

std::string Needle(std::string_view search) {
  std::string_view best;
  for (std::string_view word : fieldterm::Words(search)) {
    if (IsFieldTerm(word)) continue;
    // The strict comparison keeps the earlier of equal words: "aa bb cc" gives "aa".
    if (word.size() > best.size()) best = word;
  }
  return std::string(best);
}

bool HasFieldTerm(std::string_view search) {
  for (std::string_view word : fieldterm::Words(search)) {
    if (IsFieldTerm(word)) return true;
  }
  return false;
}

// The number must stay in front, because MatchesWorkCell cuts the leading digits off this text.
std::string BGProcesses(int n) {
  if (n == 1) return "1 bg process";
  return fmt::format("{} bg processes", n);
}

}  // namespace qm::serverfilter
