// Private base folders for moved sockets, and the judgements that make a
// folder one: the whole package behind one include.
//
//   #include "internal/sockpath/privatedir/privatedir.h"
//
//   base::Expected<std::string> base = qm::privatedir::RelocationBase();
//   if (base) path = *base + "/qmd-0123456789ab/local-ops.sock";
//   ...
//   if (auto ok = qm::privatedir::CheckBase(qm::privatedir::parentDir(dir)); !ok)
//   Refuse(ok.error()); if (auto ok = qm::privatedir::AssertLeaf(dir); !ok) Refuse(ok.error());
#ifndef INTERNAL_SOCKPATH_PRIVATEDIR_PRIVATEDIR_H_
#define INTERNAL_SOCKPATH_PRIVATEDIR_PRIVATEDIR_H_

#include "internal/sockpath/privatedir/clean.h"       // IWYU pragma: export
#include "internal/sockpath/privatedir/judge.h"       // IWYU pragma: export
#include "internal/sockpath/privatedir/relocation.h"  // IWYU pragma: export
#include "internal/sockpath/privatedir/resolve.h"     // IWYU pragma: export

#endif  // INTERNAL_SOCKPATH_PRIVATEDIR_PRIVATEDIR_H_
