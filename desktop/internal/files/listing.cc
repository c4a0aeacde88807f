/*
 * Turns a WebDAV listing into the set of names in a folder. Engine::namesIn sends the PROPFIND and
 * hands the answer's body, as a reader, to parseNames, which feeds it to Expat piece by piece. The
 * Expat callbacks share one Reading, which gathers the text of an href and, when the element ends,
 * decodes it and keeps its last path element.
 */
#include <expat.h>
#include <fmt/format.h>

#include <memory>
#include <vector>

#include "base/gotext/url_escape.h"
#include "desktop/internal/files/engine.h"

namespace qm::files {

namespace {

// The longest href kept: far beyond any path a file system takes.
constexpr std::size_t kMaxHref = 65536;
// Expat gives names as "<namespace> <local name>".
constexpr char kSeparator = ' ';
constexpr std::string_view kHref = "DAV: href";

// Go's path.Base: "." for nothing, "/" for slashes only.
std::string lastElement(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  const auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

struct Reading {
  XML_Parser parser = nullptr;
  std::set<std::string> names;
  bool inHref = false;
  bool sawFolder = false;
  std::string href;
  std::string failure;

  // The first reason is kept. Stopping with XML_FALSE is final, so XML_Parse returns an error and
  // parseNames reports this reason ahead of Expat's own.
  void stop(std::string why) {
    if (failure.empty()) failure = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  void hrefEnded() {
    // The first href is taken to be the folder that was asked about, so it yields no name.
    if (!sawFolder) {
      sawFolder = true;
      return;
    }
    std::string_view h = href;
    if (h.ends_with('/')) h.remove_suffix(1);
    auto decoded = base::PathUnescape(h);
    // An href that does not decode is left out without failing the listing.
    if (!decoded) return;
    names.insert(lastElement(*decoded));
  }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* r = static_cast<Reading*>(data);
  // The match is on the namespace and local name, so the prefix used in the document does not
  // matter.
  if (name == kHref) {
    r->inHref = true;
    r->href.clear();
  }
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
  auto* r = static_cast<Reading*>(data);
  if (name == kHref && r->inHref) {
    r->inHref = false;
    r->hrefEnded();
  }
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
  auto* r = static_cast<Reading*>(data);
  if (!r->inHref) return;
  // Expat may deliver one text in several pieces, so the limit is on the sum and is checked before
  // the append.
  if (r->href.size() + static_cast<std::size_t>(len) > kMaxHref) {
    return r->stop("a listing's href is too long");
  }
  r->href.append(s, static_cast<std::size_t>(len));
}

void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  // Without a document type there are no entity declarations, so a small listing cannot expand
  // into a huge one.
  static_cast<Reading*>(data)->stop("a listing may not declare a document type");
}

int XMLCALL onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                             const XML_Char*) {
  return XML_STATUS_ERROR;
}

}  // namespace

base::Expected<std::set<std::string>> parseNames(const BodyReader& read, std::uint64_t limit) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS(nullptr, kSeparator), &XML_ParserFree);
  if (!parser) return base::Fail("couldn't make an XML parser");
  Reading r;
  r.parser = parser.get();
  XML_SetUserData(parser.get(), &r);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetExternalEntityRefHandler(parser.get(), onExternalEntity);

  std::vector<char> buf(65536);
  std::uint64_t total = 0;
  while (true) {
    // Once the limit is used up, room is 0, nothing is read and n stays 0, which counts as the
    // end. With a limit of 100000 the reads may bring 65536 and then 34464 bytes; a document cut
    // off there fails as incomplete XML.
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - total));
    std::size_t n = 0;
    if (room > 0) {
      auto got = read(std::span(buf.data(), room));
      if (!got) return base::Fail("read the listing", got.error());
      n = *got;
      total += n;
    }
    const bool last = n == 0;
    // The final call passes no bytes, and it is the one where Expat reports an empty body or an
    // unclosed element.
    if (XML_Parse(parser.get(), buf.data(), static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      if (!r.failure.empty()) return base::Fail(r.failure);
      return base::Fail(std::string("the listing is not XML: ") +
                        XML_ErrorString(XML_GetErrorCode(parser.get())));
    }
    if (last) return std::move(r.names);
  }
}

base::Expected<std::set<std::string>> Engine::namesIn(const base::Context& ctx,
                                                      const Target& target,
                                                      std::string_view folder) {
  std::string escaped = escapePath(folder);
  // The route's "/fs/" already ends in a slash, so "/home/u" becomes "/fs/home/u".
  if (escaped.starts_with('/')) escaped.erase(0, 1);
  auto ex = doRequest(ctx, target, "PROPFIND", "/fs/" + escaped, {{"Depth", "1"}});
  if (!ex) return base::Fail(ex.error());
  if ((*ex)->Status() != 207) {
    const int status = (*ex)->Status();
    return base::Fail(fmt::format("the workstation answered {}: {}", status, (*ex)->sentence()));
  }
  return parseNames([&](std::span<char> out) { return (*ex)->Read(out); }, listingBytes);
}

}  // namespace qm::files
