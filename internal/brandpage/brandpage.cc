/*
 * Builds the HTML fragments of a branded page as strings, from embedded image files, constant
 * style sheets and small scripts. Head sets the colour theme and inlines the styles, Header and
 * Footer place the logo and links, and BodyScripts adds the behaviour that the header's markup
 * refers to. The pieces are tied together by shared names: the data-theme attribute, the
 * "quarrymint.theme" storage key, the "qm-header" id and the toggle function. Renaming one means
 * changing it in the sheets, scripts and markup alike.
 */
#include "internal/brandpage/brandpage.h"

#include <span>

#include <fmt/format.h>

#include "base/crypto/encoding.h"
#include "desktop/ui/embedded_file.h"

namespace qm::brandpage {

namespace embedded {
std::span<const qm::ui::EmbeddedFile> brand();
}  // namespace embedded

namespace {

// These come from build definitions that must be string literals. Footer appends paths such as
// "/why" to the site address, so a trailing slash there would be doubled.
constexpr std::string_view kSite = QM_SITE_URL;
constexpr std::string_view kDocs = QM_DOCS_URL;
constexpr std::string_view kContact = QM_CONTACT_EMAIL;

// Returns a view into the embedded data without copying it. An unknown name gives an empty view,
// and the callers then carry on with an empty icon or logo.
std::string_view brandFile(std::string_view name) {
  for (const qm::ui::EmbeddedFile& f : embedded::brand()) {
    if (f.name == name) return f.data;
  }
  return {};
}

const std::string& iconDataURL() {
  // Encoded once, on the first call, and kept for the life of the program, so the returned
  // reference stays valid. Initialising a static local is thread-safe.
  static const std::string url =
      "data:image/svg+xml;base64," + base::Base64Encode(brandFile("brand/icon.svg"));
  return url;
}

// The logo without its title, for use beside a visible label.
const std::string& lockup() {
  static const std::string svg = [] {
    std::string s(brandFile("brand/logo.svg"));
    // Removes the title element through the end of its closing tag, whose length is the 8 added to
    // b. The second search starts at a so that it can't match anything earlier; without a closing
    // tag the title is left in place.
    if (std::size_t a = s.find("<title>"); a != std::string::npos) {
      if (std::size_t b = s.find("</title>", a); b != std::string::npos) s.erase(a, b + 8 - a);
    }
    // Offset 5 is just past the opening tag's name and space, so the attributes land inside the
    // tag. Hiding the image from screen readers leaves the link's aria-label as its one name. A
    // file that begins differently is left unchanged.
    if (s.starts_with("<svg ")) s.insert(5, "aria-hidden=\"true\" focusable=\"false\" ");
    return s;
  }();
  return svg;
}

// Colours are defined only under a data-theme value, so they stay unset until a theme script has
// put that attribute on the root element. Fonts, spacing and sizes apply in either theme.
constexpr std::string_view kTokens = R"qm(:root{--qm-font:"DM Sans",system-ui,-apple-system,"Segoe UI",sans-serif;--qm-mono:"Space Mono",ui-monospace,monospace;--qm-text-sm:.875rem;--qm-text-md:1.125rem;--qm-text-lg:1.375rem;--qm-space-1:.25rem;--qm-space-2:.5rem;--qm-space-3:.75rem;--qm-space-4:1rem;--qm-space-6:1.5rem;--qm-space-8:2rem;--qm-radius:12px;--qm-accent:#1f8a70}
[data-theme="light"]{--qm-bg:#f7f8f7;--qm-surface:#fff;--qm-text:#15201c;--qm-muted:#52605a;--qm-line:#dde3e0;--qm-header:rgba(247,248,247,.85)}
[data-theme="dark"]{--qm-bg:#0f1513;--qm-surface:#171f1c;--qm-text:#e8efec;--qm-muted:#9aa8a2;--qm-line:#2a3531;--qm-header:rgba(15,21,19,.85)}
)qm";

// Takes its colours from the variables in kTokens, so one sheet serves both themes. The "scrolled"
// class is set by the script in BodyScripts, and the sun and moon rules show only the icon for the
// current theme.
constexpr std::string_view kBase = R"qm(*{box-sizing:border-box}html,body{margin:0}body{font-family:var(--qm-font);background:var(--qm-bg);color:var(--qm-text)}
.qm-page{min-height:100vh;display:flex;flex-direction:column}
.qm-header{position:sticky;top:0;z-index:10;display:flex;align-items:center;gap:var(--qm-space-6);padding:var(--qm-space-3) var(--qm-space-6);background:var(--qm-header);transition:backdrop-filter .2s,border-color .2s;border-bottom:1px solid transparent}
.qm-header.scrolled{backdrop-filter:blur(10px);-webkit-backdrop-filter:blur(10px);border-bottom-color:var(--qm-line)}
.qm-lockup{display:inline-flex;color:var(--qm-text)}.qm-nav{display:flex;gap:var(--qm-space-4);flex:1}.qm-nav a,.qm-footer a{color:var(--qm-muted);text-decoration:none}.qm-nav a:hover,.qm-footer a:hover{color:var(--qm-text)}
.qm-toggle{border:1px solid var(--qm-line);background:var(--qm-surface);color:var(--qm-text);border-radius:999px;width:2.25rem;height:2.25rem;cursor:pointer}
[data-theme="light"] .qm-moon,[data-theme="dark"] .qm-sun{display:none}
.qm-main{flex:1;padding:var(--qm-space-8) var(--qm-space-6);display:flex;justify-content:center}
.qm-card{background:var(--qm-surface);border:1px solid var(--qm-line);border-radius:var(--qm-radius);padding:var(--qm-space-8);width:100%}
.qm-footer{border-top:1px solid var(--qm-line);padding:var(--qm-space-8) var(--qm-space-6);color:var(--qm-muted);font-size:var(--qm-text-sm)}
.qm-columns{display:flex;flex-wrap:wrap;gap:var(--qm-space-8);margin:var(--qm-space-6) 0}.qm-columns h4{margin:0 0 var(--qm-space-2);color:var(--qm-text)}.qm-columns ul{list-style:none;margin:0;padding:0;display:grid;gap:var(--qm-space-1)}
)qm";

// Storage access has its own try, so a browser that refuses it still falls through to the system
// preference. Anything other than a stored "light" or "dark" is ignored, and dark is used when
// matchMedia is absent.
constexpr std::string_view kThemeLocal = R"qm(<script>(function(){var t=null;try{t=localStorage.getItem("quarrymint.theme")}catch(e){}if(t!=="light"&&t!=="dark"){t=window.matchMedia&&window.matchMedia("(prefers-color-scheme: light)").matches?"light":"dark"}document.documentElement.setAttribute("data-theme",t)})();</script>)qm";
// One try covers the whole script here, so a storage error ends it before the attribute is set.
constexpr std::string_view kThemeSite = R"qm(<script>try{(function(){var t=localStorage.getItem("quarrymint.theme");if(t!=="light"&&t!=="dark"){t=window.matchMedia("(prefers-color-scheme: light)").matches?"light":"dark"}document.documentElement.setAttribute("data-theme",t)})()}catch(e){}</script>)qm";

}  // namespace

// Works in one pass over the input, so the ampersands it writes are not escaped again. Calling it
// on text that is already escaped does escape them twice, so apply it once, at the point of
// insertion.
std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Head(std::string_view title, const Opts& o, std::string_view css) {
  std::string h = R"qm(<meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">)qm";
  h += fmt::format(R"qm(<link rel="icon" type="image/svg+xml" href="{0}"><link rel="apple-touch-icon" href="{0}">)qm",
                   iconDataURL());
  h += "<title>" + Escape(title) + "</title>";
  // Without this the page makes no font request, and the stacks in kTokens fall back to installed
  // fonts.
  if (o.Webfont) {
    h += R"qm(<link rel="preconnect" href="https://fonts.googleapis.com"><link rel="preconnect" href="https://fonts.gstatic.com" crossorigin><link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=DM+Sans:wght@400;500;600&family=Space+Mono&display=swap">)qm";
  }
  // The theme script comes ahead of the styles and the body, so the attribute is in place before
  // anything is painted and the page doesn't flash in the wrong theme.
  h += o.LocalFileTheme ? kThemeLocal : kThemeSite;
  // HeadJS, like ExtraCSS and css below, goes in unescaped, so it must be the caller's own code
  // and must not contain a closing script tag.
  if (!o.HeadJS.empty()) h += "<script>" + o.HeadJS + "</script>";
  h += "<style>";
  // Order decides between rules of equal weight: ExtraCSS can override the brand sheets, and css
  // can override both.
  h += kTokens;
  h += kBase;
  h += o.ExtraCSS;
  h += css;
  h += "</style>";
  return h;
}

// The button calls a function that BodyScripts defines, so a page with this header needs those
// scripts too. The logo is inserted as markup, while the docs address is escaped for its
// attribute.
std::string Header() {
  return fmt::format(
      R"qm(<header class="qm-header" id="qm-header"><a class="qm-lockup" href="/" aria-label="Quarrymint home">{}</a>)qm"
      R"qm(<nav class="qm-nav" aria-label="Primary"><a href="{}" target="_blank" rel="noreferrer noopener">Docs</a></nav>)qm"
      R"qm(<button type="button" class="qm-toggle" aria-label="Toggle dark mode" onclick="quarrymintToggleTheme()">)qm"
      R"qm(<span class="qm-sun" aria-hidden="true">&#9728;</span><span class="qm-moon" aria-hidden="true">&#9790;</span></button></header>)qm",
      lockup(), Escape(kDocs));
}

std::string Footer() {
  // Escaped once and kept, because the numbered placeholder {1} repeats it in five links.
  const std::string site = Escape(kSite);
  return fmt::format(
      R"qm(<footer class="qm-footer"><a class="qm-lockup" href="/" aria-label="Quarrymint home">{0}</a>)qm"
      R"qm(<p>Workstations for people and their agents, on your computer and in your cloud.</p><div class="qm-columns">)qm"
      R"qm(<div><h4>Product</h4><ul><li><a href="{1}/why">Why Quarrymint</a></li><li><a href="{2}/quickstart">Quickstart</a></li><li><a href="{1}/download">Download</a></li></ul></div>)qm"
      R"qm(<div><h4>About</h4><ul><li><a href="{1}/team">Team</a></li><li><a href="{1}/careers">Careers</a></li><li><a href="{1}/legal">Legal</a></li></ul></div>)qm"
      R"qm(<div><h4>Resources</h4><ul><li><a href="{2}" target="_blank" rel="noreferrer noopener">Docs</a></li><li><a href="mailto:{3}">Contact</a></li></ul></div>)qm"
      R"qm(</div><p>&#169; The makers of Quarrymint. All rights reserved.</p></footer>)qm",
      lockup(), site, Escape(kDocs), Escape(kContact));
}

std::string BodyScripts() {
  // Any theme other than dark switches to dark. The attribute changes before storage is tried, so
  // the toggle works even when the choice can't be saved. The scroll handler looks up the header
  // at once, so this must follow Header in the page, and it runs once straight away for a page
  // that opens already scrolled.
  return R"qm(<script>function quarrymintToggleTheme(){var r=document.documentElement;var t=r.getAttribute("data-theme")==="dark"?"light":"dark";r.setAttribute("data-theme",t);try{localStorage.setItem("quarrymint.theme",t)}catch(e){}}
(function(){var h=document.getElementById("qm-header");function f(){if(!h)return;if(window.scrollY>50){h.classList.add("scrolled")}else{h.classList.remove("scrolled")}}f();window.addEventListener("scroll",f,{passive:true})})();</script>)qm";
}

}  // namespace qm::brandpage
