/*
 * Gives arg() a zero-valued local to fill, so whatever it cannot decode comes back as that zero.
 */
#include "desktop/internal/bridge/pagecall/args.h"

namespace qm::bridge {

std::string argStr(const Args& args, std::size_t n) {
  std::string v;
  arg(args, n, v);
  return v;
}

bool argBool(const Args& args, std::size_t n) {
  bool v = false;
  arg(args, n, v);
  return v;
}

std::int64_t argInt(const Args& args, std::size_t n) {
  std::int64_t v = 0;
  arg(args, n, v);
  return v;
}

}  // namespace qm::bridge
