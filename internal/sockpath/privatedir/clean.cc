/*
 * Takes slash-separated paths apart and puts them back together as plain text. cleanPath works on
 * the pieces from splitPath, and parentDir hands the part it cuts off to cleanPath. baseName works
 * on the raw text instead, so a last piece of ".." comes back as it stands.
 */
#include "internal/sockpath/privatedir/clean.h"

namespace qm::privatedir {

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.emplace_back(path.substr(start));
      return pieces;
    }
    pieces.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string> kept;
  for (std::string& piece : splitPath(path)) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A ".." cancels the name kept before it, but a kept ".." is no name to cancel: "a/../../b"
      // drops "a", then keeps "..", giving "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        // A relative path may climb above its start; a rooted one cannot.
        kept.push_back("..");
      }
      continue;
    }
    kept.push_back(std::move(piece));
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string parentDir(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the prefix so that "/a" leaves "/" and not "", which cleanPath would turn
  // into ".".
  return cleanPath(path.substr(0, slash + 1));
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace qm::privatedir
