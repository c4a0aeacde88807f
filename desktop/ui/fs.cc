/*
 * Resolves slash-separated names to bytes by exact match, either in a map or in the compiled-in
 * tables. A hit returns a view, not a copy, and an unknown name gives ErrFileNotFound together
 * with that name.
 */
#include "desktop/ui/fs.h"

#include <string>

#include "desktop/ui/embedded_sets.h"

namespace qm::ui {

base::Expected<std::string_view> findEmbedded(std::span<const EmbeddedFile> files,
                                              std::string_view name) {
  // A linear scan, so the first entry wins when a name occurs twice.
  for (const EmbeddedFile& f : files) {
    if (f.name == name) return f.data;
  }
  return base::Fail(std::string(name), ErrFileNotFound);
}

base::Expected<std::string_view> MapFS::Open(std::string_view name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return base::Fail(std::string(name), ErrFileNotFound);
  return std::string_view(it->second);
}

base::Expected<std::string_view> EmbeddedFS::Open(std::string_view name) const {
  if (name == "dist" || name.starts_with("dist/")) return findEmbedded(dist_, name);
  return findEmbedded(assets_, name);
}

const FS& Embedded() {
  static const EmbeddedFS files(embedded::assets(), embedded::dist());
  return files;
}

}  // namespace qm::ui
