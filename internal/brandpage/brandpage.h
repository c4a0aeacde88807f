// The fragments every stand-alone branded page is made of: the head with
// icons, theme script and sheets, the site header and footer, and the
// scripts at the end of the body.
//
//   brandpage::Opts o{.LocalFileTheme = true};
//   std::string page = "<!doctype html><html lang=\"en\"><head>" +
//                      brandpage::Head("Title", o, extraCSS) + "</head><body>...";
//
// Thread-safety: pure functions over constant data.
#ifndef INTERNAL_BRANDPAGE_BRANDPAGE_H_
#define INTERNAL_BRANDPAGE_BRANDPAGE_H_

#include <string>
#include <string_view>

namespace qm::brandpage {

struct Opts {
  // Links to the public web-font service for DM Sans and Space Mono.
  bool Webfont = false;
  // The theme script for pages opened from a local file.
  bool LocalFileTheme = false;
  std::string HeadJS{};
  std::string ExtraCSS{};
};

// The head's content; title is inserted escaped, css after the brand sheets.
std::string Head(std::string_view title, const Opts& o, std::string_view css);
// The sticky site header with the lockup, the navigation and the theme toggle.
std::string Header();
// The site footer with its link columns and legal line.
std::string Footer();
// The theme toggle and the scroll watcher, for the end of the body.
std::string BodyScripts();

// Text made safe for HTML element content and attribute values.
std::string Escape(std::string_view s);

}  // namespace qm::brandpage

#endif  // INTERNAL_BRANDPAGE_BRANDPAGE_H_
