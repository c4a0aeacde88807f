/*
 * Builds the page in a fixed order: line ends are normalised, stylesheet lines are inlined, then
 * script lines, and last the globals go behind the first body tag. replaceAll finds each tag line
 * and hands it to wrap, which matches the same pattern again to get the path, reads the file
 * through readAsset and escapes its end tags. An unreadable skeleton ends the work at once with
 * kMissingIndexPage.
 */
#include "desktop/ui/page.h"

#include <re2/re2.h>

#include <string>

#include "desktop/ui/quote.h"

namespace qm::ui {
namespace {

// Every match of re in text replaced by fn(match), like a global replace
// whose replacement is computed. ^ keeps its meaning across the whole text.
template <typename Fn>
std::string replaceAll(std::string_view text, const re2::RE2& re, Fn fn) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= text.size() && re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) {
    const size_t start = static_cast<size_t>(m.data() - text.data());
    out.append(text.substr(pos, start - pos));
    out += fn(std::string_view(m.data(), m.size()));
    pos = start + m.size();
    // An empty match would leave pos where it is and loop forever, so one character is copied and
    // stepped over; at the end of the text this moves pos past size and ends the loop.
    if (m.empty()) {
      if (pos < text.size()) out.push_back(text[pos]);
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// "</script" (any case) inside an inlined script would close the element;
// "<\/script" means the same to the script in every place it can stand
// (strings, templates, regular expressions, comments).
std::string escapeEndTag(std::string_view content, std::string_view close_tag) {
  std::string out;
  out.reserve(content.size());
  size_t i = 0;
  while (i < content.size()) {
    size_t at = content.find("</", i);
    if (at == std::string_view::npos) break;
    out.append(content.substr(i, at - i));
    std::string_view rest = content.substr(at);
    bool same = rest.size() >= close_tag.size();
    // Starts at 2 because find has already matched the first two characters. Only the content side
    // is lowered, so close_tag must be given in lower case.
    for (size_t k = 2; same && k < close_tag.size(); ++k) {
      same = std::tolower(static_cast<unsigned char>(rest[k])) == close_tag[k];
    }
    out += same ? "<\\/" : "</";
    i = at + 2;
  }
  out.append(content.substr(i));
  return out;
}

}  // namespace

const re2::RE2& linkRe() {
  static const re2::RE2 re(R"re((?m)^[ \t]*<link[^>]*href="([^"]+\.css)"[^>]*>[ \t]*\r?\n?)re");
  return re;
}

const re2::RE2& scriptRe() {
  static const re2::RE2 re(
      R"re((?m)^[ \t]*<script[^>]*src="([^"]+\.js)"[^>]*></script>[ \t]*\r?\n?)re");
  return re;
}

base::Expected<std::string_view> readAsset(const FS& files, std::string_view name) {
  if (name.starts_with("dist/")) return files.Open(name);
  return files.Open("assets/" + std::string(name));
}

std::string wrap(const FS& files, std::string_view tag, const re2::RE2& re, std::string_view open,
                 std::string_view close, std::string_view close_tag) {
  std::string path;
  if (!re2::RE2::PartialMatch(tag, re, &path)) return "";
  auto content = readAsset(files, path);
  if (!content) return "";
  std::string out(open);
  out += escapeEndTag(*content, close_tag);
  out += close;
  return out;
}

std::string PageFrom(const FS& files, std::string_view platform) {
  auto index = readAsset(files, "index.html");
  if (!index) return std::string(kMissingIndexPage);

  std::string page;
  page.reserve(index->size());
  for (size_t i = 0; i < index->size(); ++i) {
    // Drops a carriage return only in front of a line feed; a lone one stays. Inlined files are
    // read later and keep their own line ends.
    if ((*index)[i] == '\r' && i + 1 < index->size() && (*index)[i + 1] == '\n') continue;
    page.push_back((*index)[i]);
  }

  // replaceAll builds a separate string before page is overwritten, so the text it reads stays
  // valid throughout.
  page = replaceAll(page, linkRe(), [&](std::string_view tag) {
    return wrap(files, tag, linkRe(), "<style>\n", "\n</style>\n", "</style");
  });
  page = replaceAll(page, scriptRe(), [&](std::string_view tag) {
    return wrap(files, tag, scriptRe(), "<script>\n", "\n</script>\n", "</script");
  });

  const size_t body = page.find("<body>");
  if (body != std::string::npos) {
    std::string globals = "<body>\n<script>window.__qmPlatform=" + quote(platform) +
                          ";window.__qmSessionsEnabled=true;window.__qmTerminalsEnabled=true;"
                          "window.__qmFilesEnabled=true;</script>";
    // 6 is the length of the body tag, which globals repeats at its start. Scripts further down
    // the body therefore find the globals set.
    page.replace(body, 6, globals);
  }
  return page;
}

}  // namespace qm::ui
