/*
 * Carries workstation text between the user's disk and the page. On the way in, Pick runs a
 * chooser, insists on one path, lets ReadWorkstationFile check and read it, and folds each failure
 * into the returned struct. On the way out, Download asks the save panel for a path and hands the
 * text to WriteWorkstationFile, returning failures as errors instead. Both ways are held to
 * MaxWorkstationFileBytes.
 */
#include "desktop/internal/qm/addworkstation/panels.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "base/files/atomic_write.h"
#include "base/gotext/utf8.h"
#include "base/json/record.h"
#include "base/unique_fd.h"
#include "desktop/internal/qm/addworkstation/addworkstation.h"

namespace qm::addworkstation {

namespace {

constexpr char kTooLarge[] = "That file is larger than 256 KiB, which no workstation file is.";

// The last element of path, trailing slashes aside.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The size check keeps a lone "/" whole; "/a/web.yaml//" gives "web.yaml".
  std::string_view::size_type slash = path.find_last_of('/');
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return std::string(path);
}

// From the last dot of the last path element on, in lower case; empty when
// the element has no dot.
std::string lowerExt(std::string_view path) {
  // Cutting to the last element first keeps a dot in a folder name out of it: "a.d/file" has no
  // extension.
  std::string base = baseName(path);
  std::string::size_type dot = base.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string ext = base.substr(dot);
  // The cast matters because tolower is undefined for negative values, which bytes above 0x7f
  // become where char is signed.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

// The cancelled key is written even when false, so the page can rely on it; the others appear only
// when filled.
const base::FieldSet<PickedFile>& PickedFile::JSONFields() {
  static const base::FieldSet<PickedFile> fields{
      {"cancelled", &PickedFile::Cancelled},
      {"name", &PickedFile::Name, base::kOmitEmpty},
      {"text", &PickedFile::Text, base::kOmitEmpty},
      {"error", &PickedFile::Error, base::kOmitEmpty},
  };
  return fields;
}

// Takes the extension without its dot and in lower case, unlike lowerExt, which returns the dot
// too.
bool downloadExt(std::string_view ext) { return ext == "yaml" || ext == "env"; }

OpenChooser FilesOnly(ChooseOpenFunc choose_open) {
  // Wrapping an empty function would give a chooser that looks usable, and Pick's test for a
  // missing panel would not catch it.
  if (!choose_open) return nullptr;
  return [choose_open = std::move(choose_open)] { return choose_open(false); };
}

// The checks run from cheap to costly. The extension is judged before the disk is touched, so a
// missing notes.txt is refused for its ending, not for being absent.
base::Expected<std::pair<std::string, std::string>> ReadWorkstationFile(const std::string& path) {
  std::string ext = lowerExt(path);
  if (ext != ".yaml" && ext != ".yml") return base::Fail("Choose a .yaml or .yml file.");
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return base::Fail(base::Error::FromErrno("stat " + path, errno));
  }
  if (!S_ISREG(st.st_mode)) return base::Fail("Choose a file, not a folder.");
  if (static_cast<std::uintmax_t>(st.st_size) > MaxWorkstationFileBytes) {
    return base::Fail(kTooLarge);
  }
  // O_NONBLOCK: should the path turn into a pipe after the check, the read
  // ends instead of waiting for a writer.
  base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno("open " + path, errno));
  auto text = readCapped(fd.get(), path, MaxWorkstationFileBytes);
  if (!text) return base::Fail(text.error());
  // The file may have grown since stat, so the bytes actually read are measured again.
  if (text->size() > MaxWorkstationFileBytes) return base::Fail(kTooLarge);
  if (!base::ValidUTF8(*text)) return base::Fail("That file is not text.");
  return std::pair{baseName(path), *std::move(text)};
}

PickedFile Pick(const OpenChooser& choose) {
  if (!choose) return PickedFile{.Error = ErrNoFilePanel.Text()};
  auto paths = choose();
  if (!paths) return PickedFile{.Error = paths.error().Text()};
  // Has to come before front(), which is undefined on an empty vector.
  if (paths->empty()) return PickedFile{.Cancelled = true};
  if (paths->size() > 1) return PickedFile{.Error = "Choose one file."};
  auto file = ReadWorkstationFile(paths->front());
  if (!file) return PickedFile{.Error = file.error().Text()};
  return PickedFile{.Name = std::move(file->first), .Text = std::move(file->second)};
}

base::Expected<> WriteWorkstationFile(const std::string& path, std::string_view text) {
  // Refusing before the write leaves an existing target as it was.
  if (text.size() > MaxWorkstationFileBytes) return base::Fail("the file is larger than 256 KiB");
  // Written beside and renamed over the target, so a failed write keeps
  // whatever file the user had there.
  return base::WriteFileAtomic(path, text, 0644);
}

base::Expected<nlohmann::json> Download(const ChooseSaveFunc& choose_save, const std::string& name,
                                        const std::string& ext, std::string_view file) {
  if (!choose_save) return base::Fail(ErrNoFilePanel);
  // Name and extension fall back separately: "web" with "YAML" suggests web.yaml, and "My WS" with
  // "env" suggests workstation.env.
  std::string suggested =
      (validName(name) ? name : "workstation") + "." + (downloadExt(ext) ? ext : "yaml");
  // The suggestion binds nobody: the path that comes back is used as it is, whatever its ending.
  auto path = choose_save(suggested);
  if (!path) return base::Fail(path.error());
  if (path->empty()) return nlohmann::json{{"cancelled", true}};
  if (auto ok = WriteWorkstationFile(*path, file); !ok) return base::Fail(ok.error());
  return nlohmann::json{{"cancelled", false}, {"path", *path}};
}

}  // namespace qm::addworkstation
