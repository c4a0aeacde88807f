/*
 * Turns saved choices into script elements at the head of a page. Each public function checks its
 * value first and returns the page untouched on a refusal. Accepted words pass through withGlobal,
 * which quotes them, and then behindHead, which inserts the result; the tour mark is fixed text
 * and goes to behindHead directly.
 */
#include "desktop/ui/choices.h"

#include <re2/re2.h>

#include "desktop/ui/quote.h"

namespace qm::ui {
namespace {

// script goes directly behind the first "<head>"; a page without one is
// returned unchanged.
std::string behindHead(std::string page, std::string_view script) {
  const size_t head = page.find("<head>");
  if (head == std::string::npos) return page;
  // 6 is the length of the head tag, so the insertion starts right after its closing bracket.
  page.insert(head + 6, "\n" + std::string(script));
  return page;
}

std::string withGlobal(std::string page, std::string_view global, std::string_view value) {
  return behindHead(std::move(page),
                    "<script>window." + std::string(global) + "=" + quote(value) + ";</script>");
}

}  // namespace

bool isPaletteID(std::string_view id) {
  // Built once, on the first call, and reused by later ones.
  static const re2::RE2 re("^[a-z][a-z0-9-]{0,31}$");
  return re2::RE2::FullMatch(id, re);
}

std::string WithThemeChoice(std::string page, std::string_view choice) {
  if (choice != "light" && choice != "dark") return page;
  return withGlobal(std::move(page), "__qmThemeChoice", choice);
}

std::string WithPaletteChoice(std::string page, std::string_view choice) {
  if (choice.empty() || choice == "blue" || !isPaletteID(choice)) return page;
  return withGlobal(std::move(page), "__qmPaletteChoice", choice);
}

std::string WithRailChoice(std::string page, std::string_view choice) {
  if (choice != "collapsed" && choice != "expanded") return page;
  return withGlobal(std::move(page), "__qmRailChoice", choice);
}

std::string WithTourSeen(std::string page, bool seen) {
  if (!seen) return page;
  return behindHead(std::move(page), "<script>window.__qmTourSeen=true;</script>");
}

}  // namespace qm::ui
