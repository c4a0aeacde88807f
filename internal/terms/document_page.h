// The stand-alone HTML page the terms are shown in, opened in the browser.
//
//   static const terms::DocumentPage page = terms::NewDocumentPage(
//       "Quarrymint Terms of Service, version {{.Version}}", {.LocalFileTheme = true});
//   std::string html;
//   page.Execute(html, terms::Current());
//
// Thread-safety: a DocumentPage is immutable once made.
#ifndef INTERNAL_TERMS_DOCUMENT_PAGE_H_
#define INTERNAL_TERMS_DOCUMENT_PAGE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/brandpage/brandpage.h"
#include "internal/terms/terms.h"

namespace qm::terms {

class DocumentPage {
 public:
  // Appends the page for doc to out; the HTML goes in as the trusted markup
  // it was rendered to, the version escaped.
  base::Expected<> Execute(std::string& out, const Document& doc) const;

 private:
  friend DocumentPage NewDocumentPage(std::string_view titleTemplate, brandpage::Opts opts);
  std::string title_;
  brandpage::Opts opts_;
};

// titleTemplate may name the version as {{.Version}}; any other action in
// it ends the program, as a template that does not parse would.
DocumentPage NewDocumentPage(std::string_view titleTemplate, brandpage::Opts opts);

}  // namespace qm::terms

#endif  // INTERNAL_TERMS_DOCUMENT_PAGE_H_
