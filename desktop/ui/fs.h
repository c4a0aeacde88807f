// Read-only sets of page files by slash-separated name. The page assembly
// reads through FS, so it runs the same over the files compiled into the
// program and over a map a test fills:
//
//   std::string page = qm::ui::PageFrom(qm::ui::Embedded(), "linux");
//
//   qm::ui::MapFS files({{"assets/index.html", "<html>...</html>"}});
//   std::string page = qm::ui::PageFrom(files, "linux");
//
// Thread-safety: every FS here is immutable after construction; Open may be
// called from any thread.
#ifndef DESKTOP_UI_FS_H_
#define DESKTOP_UI_FS_H_

#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "desktop/ui/embedded_file.h"

namespace qm::ui {

// The set holds no file of that name ("<name>: file does not exist").
inline const base::Error ErrFileNotFound{"file does not exist"};

class FS {
 public:
  virtual ~FS() = default;
  // The bytes of the file called name; they stay valid as long as the FS.
  virtual base::Expected<std::string_view> Open(std::string_view name) const = 0;
};

// Files held in a map, for tests and for pages put together at run time.
class MapFS : public FS {
 public:
  MapFS() = default;
  explicit MapFS(std::map<std::string, std::string, std::less<>> files)
      : files_(std::move(files)) {}
  MapFS(std::initializer_list<std::pair<const std::string, std::string>> files) : files_(files) {}
  base::Expected<std::string_view> Open(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// The page files compiled into the program: a name that is "dist" or begins
// with "dist/" is looked up in the page bundle's set, every other name in the
// assets set.
class EmbeddedFS : public FS {
 public:
  EmbeddedFS(std::span<const EmbeddedFile> assets, std::span<const EmbeddedFile> dist)
      : assets_(assets), dist_(dist) {}
  base::Expected<std::string_view> Open(std::string_view name) const override;

 private:
  std::span<const EmbeddedFile> assets_;
  std::span<const EmbeddedFile> dist_;
};

// The program's own page files.
const FS& Embedded();

// The bytes of name in files, or ErrFileNotFound.
base::Expected<std::string_view> findEmbedded(std::span<const EmbeddedFile> files,
                                              std::string_view name);

}  // namespace qm::ui

#endif  // DESKTOP_UI_FS_H_
