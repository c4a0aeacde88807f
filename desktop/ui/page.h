// Assembles the one HTML document the window shows. The skeleton
// assets/index.html names its sheets and scripts by line; each such line is
// replaced by the file's content inline, and the page globals are written in
// front, so the page needs nothing else once loaded:
//
//   std::string page = qm::ui::PageFrom(qm::ui::Embedded(), "linux");
//   page = qm::ui::WithThemeChoice(page, qm::LoadThemeChoice());
//
// The saved-choice injections are in choices.h.
//
// Thread-safety: pure functions over an immutable FS.
#ifndef DESKTOP_UI_PAGE_H_
#define DESKTOP_UI_PAGE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/ui/fs.h"

namespace re2 {
class RE2;
}

namespace qm::ui {

// The document served when the skeleton itself is missing.
inline constexpr std::string_view kMissingIndexPage =
    "<!doctype html><meta charset=utf-8><body>missing index.html";

// The document: the skeleton with every stylesheet line and external script
// line inlined (a file that cannot be read drops its line) and, behind the
// first "<body>", the script that sets the platform word and the three
// feature switches.
std::string PageFrom(const FS& files, std::string_view platform);

// A name beginning with "dist/" as it stands; any other with "assets/" in
// front.
base::Expected<std::string_view> readAsset(const FS& files, std::string_view name);

// The file named by group 1 of re in tag, between open and close; empty when
// the tag does not match or the file cannot be read. close_tag is the
// element's end tag ("</script", "</style"): any copy of it inside the file
// is escaped, so inlined content cannot end its element early.
std::string wrap(const FS& files, std::string_view tag, const re2::RE2& re, std::string_view open,
                 std::string_view close, std::string_view close_tag);

// The stylesheet-line and script-line patterns of the skeleton.
const re2::RE2& linkRe();
const re2::RE2& scriptRe();

}  // namespace qm::ui

#endif  // DESKTOP_UI_PAGE_H_
