/*
 * Builds the terms page from a title template and brand options. NewDocumentPage checks the
 * template up front and aborts on an unknown action, so Execute has only version actions to
 * replace. Execute then appends the head, header, document, footer and scripts, in that order, to
 * the caller's string.
 */
#include "internal/terms/document_page.h"

#include <cstdio>
#include <cstdlib>

namespace qm::terms {

namespace {

constexpr std::string_view kVersionAction = "{{.Version}}";

constexpr std::string_view kTermsCSS =
    ".qm-terms{max-width:40rem}"
    ".qm-terms h1{margin:0 0 var(--qm-space-6);font-size:var(--qm-text-lg)}"
    ".qm-terms-body{font-size:var(--qm-text-sm);font-weight:400;color:var(--qm-muted);line-height:1.5}"
    ".qm-terms-body>:first-child{margin-top:0}.qm-terms-body>:last-child{margin-bottom:0}"
    ".qm-terms-body h2{font-size:var(--qm-text-lg);font-weight:500;color:var(--qm-text);"
    "margin:var(--qm-space-8) 0 var(--qm-space-3)}"
    ".qm-terms-body h3{font-size:var(--qm-text-md);font-weight:500;color:var(--qm-text);"
    "margin:var(--qm-space-6) 0 var(--qm-space-2)}"
    ".qm-terms-body p,.qm-terms-body ul{margin:0 0 var(--qm-space-3)}";

}  // namespace

DocumentPage NewDocumentPage(std::string_view titleTemplate, brandpage::Opts opts) {
  // Only the version action is known; anything else is a page built wrong.
  std::string_view rest = titleTemplate;
  // The search resumes after each accepted action, so "{{.Version}} {{.Date}}" gets past the first
  // and aborts on the second. An action cut off at the end of the template gives a shorter piece,
  // which does not match either.
  for (std::size_t at = rest.find("{{"); at != std::string_view::npos; at = rest.find("{{")) {
    if (rest.substr(at, kVersionAction.size()) != kVersionAction) {
      // A string_view need not end in a zero byte, so the length is passed along.
      std::fprintf(stderr, "terms: the page title template does not parse: %.*s\n",
                   static_cast<int>(titleTemplate.size()), titleTemplate.data());
      std::abort();
    }
    rest.remove_prefix(at + kVersionAction.size());
  }
  DocumentPage p;
  p.title_ = std::string(titleTemplate);
  p.opts_ = std::move(opts);
  return p;
}

base::Expected<> DocumentPage::Execute(std::string& out, const Document& doc) const {
  std::string title;
  std::string_view rest = title_;
  for (std::size_t at = rest.find(kVersionAction); at != std::string_view::npos;
       at = rest.find(kVersionAction)) {
    // The version goes in unescaped because brandpage::Head escapes the whole title; escaping it
    // here as well would show the entities to the reader.
    title.append(rest.substr(0, at)).append(doc.Version);
    rest.remove_prefix(at + kVersionAction.size());
  }
  title.append(rest);
  out += "<!doctype html>\n<html lang=\"en\">\n<head>";
  out += brandpage::Head(title, opts_, kTermsCSS);
  out += "</head>\n<body>\n<div class=\"qm-page\">";
  out += brandpage::Header();
  out += "<main class=\"qm-main\"><section class=\"qm-card qm-terms\"><h1>Terms of Service</h1>";
  out += "<article class=\"qm-terms-body\" data-tos-version=\"" + brandpage::Escape(doc.Version) + "\">\n";
  out += doc.HTML;
  out += "</article></section></main>";
  out += brandpage::Footer();
  out += "</div>\n";
  out += brandpage::BodyScripts();
  out += "\n</body>\n</html>\n";
  return {};
}

}  // namespace qm::terms
