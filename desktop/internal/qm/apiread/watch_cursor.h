// Where a watch resumes after a read: the store revision the read reflected
// and the remote origins' positions, both handed back on the next watch.
//
//   qm::apiread::WatchCursor cursor = result.Cursor;
//   if (cursor.Revision > 0) StartWatchFrom(cursor.Revision, cursor.Heads);
//
// Thread-safety: a plain value.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_WATCH_CURSOR_H_
#define DESKTOP_INTERNAL_QM_APIREAD_WATCH_CURSOR_H_

#include <cstdint>
#include <string>

namespace qm::apiread {

struct WatchCursor {
  // The store revision the read reflected; 0 when unknown.
  int64_t Revision = 0;
  // Opaque token of the remote origins' positions.
  std::string Heads{};

  friend bool operator==(const WatchCursor&, const WatchCursor&) = default;
};

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_WATCH_CURSOR_H_
