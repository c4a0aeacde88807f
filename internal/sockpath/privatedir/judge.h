// Judging folders that will hold a daemon socket: only the user (or, above
// the user's own folder, the system administrator) may be able to write to
// them, or another user could put a socket of their own in our daemon's
// place and read what we send it.
//
//   if (auto ok = CheckBase("/run/user/1000"); !ok) Skip(ok.error().Text());
//   // "/run/user/1000 can be written to by other users (mode 0775)"
//
//   if (auto ok = AssertLeaf(base + "/qmd-0123456789ab"); !ok) Refuse(ok.error());
//   // Passing also narrows the folder to 0700.
//
// The lower-case forms take the owner rules as functions so tests can play
// other users without being them.
//
// Thread-safety: free of shared state. AssertLeaf changes the folder's mode on
// every call; concurrent calls all set 0700.
#ifndef INTERNAL_SOCKPATH_PRIVATEDIR_JUDGE_H_
#define INTERNAL_SOCKPATH_PRIVATEDIR_JUDGE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/sockpath/privatedir/resolve.h"

namespace qm::privatedir {

// The owning user id of a file, or -1 when the facts carry none.
using OwnerFunc = std::function<std::int64_t(const FileFacts&)>;
// Whether a file counts as the current user's.
using OwnedFunc = std::function<bool(const FileFacts&)>;

// This process's real user id.
std::int64_t currentUser();

// The refusal of one folder, or nullopt when it passes: "is not a directory";
// notOwned when !ownerAllowed; "can be written to by other users (mode
// 0775)" when the group or others may write (the mode shows the permission
// bits and the sticky bit); checked in that order.
std::optional<std::string> judgeDir(const FileFacts& facts, bool ownerAllowed,
                                    std::string_view notOwned);

// Whether dir may serve as a base for moved sockets: an absolute path
// without "..", not itself a link, whose deepest existing folder belongs to
// the current user and whose other folders belong to the current user or
// root, none writable by group or others. Folders that top lies below are
// not judged ("/" itself only when top is "/"). A base that does not exist
// yet passes when what exists of it does. me is the current user's id.
base::Expected<> checkBase(std::string_view dir, std::string_view top, const OwnerFunc& owner,
                           std::int64_t me = currentUser());

// Whether dir may hold the socket itself: an existing real folder that owned
// accepts. Passing narrows its mode to 0700; a failed change is the error.
base::Expected<> assertLeaf(std::string_view dir, const OwnedFunc& owned);

// The uid of facts.
std::int64_t ownerOf(const FileFacts& facts);
// Whether facts belong to this process's (real) user.
bool ownedByCurrentUser(const FileFacts& facts);

// checkBase(dir, "/", ownerOf).
base::Expected<> CheckBase(std::string_view dir);
// assertLeaf(dir, ownedByCurrentUser).
base::Expected<> AssertLeaf(std::string_view dir);

}  // namespace qm::privatedir

#endif  // INTERNAL_SOCKPATH_PRIVATEDIR_JUDGE_H_
