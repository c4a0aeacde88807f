// The plan: every limit and path rule of a manifest, checked before anything
// is written, and the lexical rule that keeps a path inside its folder.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/gotext/quote.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/terminaldrop/terminaldrop.h"

namespace qm::terminaldrop {

const base::FieldSet<File>& File::JSONFields() {
  static const base::FieldSet<File> fields{{"path", &File::Path}, {"size", &File::Size}};
  return fields;
}

const base::FieldSet<Manifest>& Manifest::JSONFields() {
  static const base::FieldSet<Manifest> fields{
      {"files", &Manifest::Files},
      {"folders", &Manifest::Folders},
      {"unreadable", &Manifest::Unreadable},
      {"pasted", &Manifest::Pasted, base::kOmitEmpty},
  };
  return fields;
}

// The mark added by Also is what Sentence looks for, so the reason reaches the user only through
// an error made here.
base::Error Refusal::Err() const { return base::Error(Why).Also(ErrRefusal); }

namespace {

std::unexpected<base::Error> refuse(std::string why) {
  return std::unexpected(Refusal{std::move(why)}.Err());
}

// Without a slash find gives npos, and substr then returns the whole path.
std::string_view topName(std::string_view path) { return path.substr(0, path.find('/')); }

// True when a prefix of path ending just before a "/" is in files.
bool underFile(std::string_view path, const std::set<std::string, std::less<>>& files) {
  // For "a/b/c" this tries "a" and "a/b" but never the whole path, so a file does not count as
  // lying under itself.
  for (std::size_t i = path.find('/'); i != std::string_view::npos; i = path.find('/', i + 1)) {
    if (files.contains(path.substr(0, i))) return true;
  }
  return false;
}

// Go's path.Clean: the shortest lexical equivalent of p.
std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." takes away the part before it, and is kept only where a relative path has nothing
      // left to take: "a/../../b" becomes "../b", while "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace

// Refuses what clean would quietly tidy up, so a path that passes is already in its shortest form.
// "docs/", "a//b" and "./a" all fail.
base::Expected<> CheckPath(std::string_view rel) {
  if (rel.empty()) return base::Fail("an empty path");
  if (rel.front() == '/') return base::Fail("an absolute path");
  if (rel.find('\0') != std::string_view::npos) return base::Fail("a path holding a NUL");
  std::size_t start = 0;
  while (true) {
    std::size_t end = rel.find('/', start);
    std::string_view part =
        rel.substr(start, end == std::string_view::npos ? rel.npos : end - start);
    if (part.empty()) return base::Fail("a path with an empty part");
    if (part == "." || part == "..") return base::Fail("a path with a . or .. part");
    // The last part is checked before this return, so "a/.." is refused as well.
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

// Compares text only and resolves no links. With folder "/t/2", rel "docs/p" gives "/t/2/docs/p".
// Rel "../20/x" gives "/t/20/x", which starts with the same text but has a "0" where the slash
// must be, so it is refused.
base::Expected<std::string> PathIn(std::string_view folder, std::string_view rel) {
  const std::string root = clean(folder);
  const std::string joined = clean(std::string(folder) + "/" + std::string(rel));
  // Lexically, joined lies inside root exactly when root is a whole-part
  // prefix of it and something follows.
  bool inside;
  // A cleaned relative path carries no "./" in front, so the prefix test of the last branch cannot
  // work for this root.
  if (root == ".") {
    inside = joined != "." && joined != ".." && !joined.starts_with("../") && joined.front() != '/';
  } else if (root == "/") {
    inside = joined.size() > 1;
  } else {
    inside =
        joined.size() > root.size() + 1 && joined.starts_with(root) && joined[root.size()] == '/';
  }
  if (!inside) return base::Fail("a path that leaves the drop's directory");
  return joined;
}

// An error without the refusal mark, such as a failed mkdir, gets the general sentence, so paths
// and system errors are not shown to the user.
std::string Sentence(const base::Error& err) {
  if (!err.Is(ErrRefusal)) return std::string(PathRefusal);
  // A refusal has no cause, so it is the last link of the chain that is
  // still recognised as one.
  const base::Error* link = &err;
  while (link->Cause() != nullptr && link->Cause()->Is(ErrRefusal)) link = link->Cause();
  return link->Sentence();
}

// Returns the item names in order of first appearance, files before folders, and makeDrop numbers
// its subfolders in that order. The first rule broken decides which message is shown, so moving a
// check changes what the user reads.
base::Expected<std::vector<std::string>> Plan(const Manifest& m) {
  // A paste is a flat list of distinct names, so a slash, a repeated name or a folder means the
  // manifest is malformed.
  if (m.Pasted) {
    if (!m.Folders.empty() || !m.Unreadable.empty()) return refuse(std::string(PathRefusal));
    std::set<std::string_view> names;
    for (const File& f : m.Files) {
      if (f.Path.find('/') != std::string::npos || !names.insert(f.Path).second) {
        return refuse(std::string(PathRefusal));
      }
    }
  }
  if (!m.Unreadable.empty()) {
    return refuse("This window could not read the dropped folder " + base::Quote(m.Unreadable[0]) +
                  ", so nothing was uploaded.");
  }

  std::vector<std::string> items;
  std::set<std::string, std::less<>> itemSet;
  std::map<std::string, std::int64_t, std::less<>> folderCount;
  std::set<std::string, std::less<>> filePaths;
  auto addItem = [&](std::string_view name) {
    if (itemSet.emplace(name).second) items.emplace_back(name);
  };
  std::int64_t total = 0;
  for (const File& f : m.Files) {
    // Must come before the sums: a negative size would lower the total and make room for more than
    // the limit.
    if (f.Size < 0) return refuse(std::string(PathRefusal));
    // This error carries no refusal mark, so Sentence shows the general wording for it.
    if (base::Expected<> ok = CheckPath(f.Path); !ok) return std::unexpected(ok.error());
    addItem(topName(f.Path));
    if (!filePaths.insert(f.Path).second) {
      return refuse("Two dropped items are both named " + base::Quote(f.Path) +
                    ", so nothing was uploaded. Drop them one at a time.");
    }
    // Compared before adding, so no size can overflow the total.
    if (f.Size > MaxBytes - total) return refuse(m.Words().TooLarge);
    total += f.Size;
    // Only files inside a folder count here. "docs/p.png" of 10 bytes adds 10 + EntryBytes to
    // "docs", while "a.txt" at the top adds nothing.
    if (f.Path.find('/') != std::string::npos) {
      folderCount[std::string(topName(f.Path))] += f.Size + EntryBytes;
    }
  }
  for (const std::string& folder : m.Folders) {
    if (base::Expected<> ok = CheckPath(folder); !ok) return std::unexpected(ok.error());
    std::string_view top = topName(folder);
    addItem(top);
    // The lookup creates the entry at 0, so an empty top folder is known too. The top folder
    // itself costs nothing; each folder listed below it adds EntryBytes.
    std::int64_t& count = folderCount[std::string(top)];
    if (folder.find('/') != std::string::npos) count += EntryBytes;
  }
  // Runs after all paths are collected, so the manifest's order does not matter: "a" and "a/b"
  // clash whichever comes first.
  for (const std::string& path : filePaths) {
    if (underFile(path, filePaths)) return refuse(std::string(PathRefusal));
  }
  // One name cannot be both a file and a folder on disk, so this is refused here before makeDrop
  // would fail on it halfway.
  for (const std::string& folder : m.Folders) {
    if (filePaths.contains(folder) || underFile(folder, filePaths)) {
      return refuse(std::string(PathRefusal));
    }
  }
  for (const std::string& item : items) {
    auto it = folderCount.find(item);
    if (it != folderCount.end() && it->second > FolderBytes) {
      return refuse("The dropped folder " + base::Quote(item) +
                    " holds more than 64 MiB, the most a folder upload carries, so nothing was "
                    "uploaded.");
    }
  }
  // An empty manifest passes every loop above and is caught only here.
  if (items.empty()) return refuse(std::string(PathRefusal));
  return items;
}

}  // namespace qm::terminaldrop
