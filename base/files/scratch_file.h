// A file made for this process alone, under a random name that no one else
// holds: created exclusively (never following or reusing an existing name),
// mode 0600, and removed again unless it was renamed into place.
//
//   base::Expected<base::ScratchFile> f = base::ScratchFile::Create(base::TempFolder(), ".x-");
//   if (!f) return Fail(f.error());
//   ... write to f->Fd() ...
//   if (auto ok = f->Sync(); !ok) return Fail(ok.error());      // the file goes away
//   if (auto ok = f->Close(); !ok) return Fail(ok.error());
//   if (auto ok = f->RenameTo(target); !ok) return Fail(ok.error());
//
// Thread-safety: one ScratchFile is used by one thread at a time.
#ifndef BASE_FILES_SCRATCH_FILE_H_
#define BASE_FILES_SCRATCH_FILE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace base {

// $TMPDIR, or /tmp when that is unset or empty.
std::string TempFolder();

class ScratchFile {
 public:
  // A new file "<dir>/<prefix><16 random hex digits><suffix>", open for
  // reading and writing.
  static Expected<ScratchFile> Create(const std::string& dir, std::string_view prefix,
                                      std::string_view suffix = "");

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&&) = delete;
  ScratchFile(const ScratchFile&) = delete;
  // Closes the file and removes its name, unless RenameTo moved it.
  ~ScratchFile();

  // -1 after Close.
  int Fd() const { return fd_.get(); }
  const std::string& Path() const { return path_; }

  // Flushes the content to stable storage.
  Expected<> Sync();
  // Closes now, reporting the close error.
  Expected<> Close();
  // Puts the file in target's place in one step, replacing what is there.
  Expected<> RenameTo(const std::string& target);

 private:
  ScratchFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  // Empty once there is no name left to remove.
  std::string path_;
};

}  // namespace base

#endif  // BASE_FILES_SCRATCH_FILE_H_
