// The classification of the default Docker socket path.
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/json/record.h"
#include "internal/dockersock/defaultsocket/defaultsocket.h"

namespace qm::defaultsocket {

namespace {

// A link is matched by the end of its destination because the part before it, the user's home
// folder, varies.
struct KnownProduct {
  std::string_view suffix;
  std::string_view name;
};

// Tried in this order.
constexpr std::array<KnownProduct, 3> kKnownProducts{{
    {"/.docker/run/docker.sock", "Docker Desktop"},
    {"/.rd/docker.sock", "Rancher Desktop"},
    {"/.orbstack/run/docker.sock", "OrbStack"},
}};

// stat follows links, so asking about our link examines the runtime's socket behind it. It proves
// that a socket file exists, not that anything is listening.
bool isSocket(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// lstat does not follow links, so a link to a regular file does not count.
bool isRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const base::FieldSet<Report>& Report::JSONFields() {
  using T = Report;
  static const base::FieldSet<T> fields{
      {"state", &T::State},
      {"enabled", &T::Enabled},
      {"path", &T::Path},
      {"target", &T::Target},
      {"holder", &T::Holder, base::kOmitEmpty},
      {"jobInstalled", &T::JobInstalled},
      {"linkOurs", &T::LinkOurs},
  };
  return fields;
}

// Examines the path itself first and follows it only when it is a link. An empty holder with ours
// unset means the path counts as free.
occupant inspect(const std::string& path, const std::string& target) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // errno is saved at once, since building the message could change it.
    const int err = errno;
    if (err == ENOENT) return {};
    return {.holder = fmt::format("a path Quarrymint cannot read ({})",
                                  base::Error::FromErrno("lstat " + path, err).Text())};
  }
  if (S_ISSOCK(st.st_mode)) return {.holder = "a socket another program serves"};
  if (S_ISDIR(st.st_mode)) return {.holder = "a directory"};
  if (!S_ISLNK(st.st_mode)) return {.holder = "a file"};

  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  // readlink cuts a long destination silently, so a completely filled buffer is treated as too
  // long.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) {
    const int err = n < 0 ? errno : ENAMETOOLONG;
    return {.holder = fmt::format("a link Quarrymint cannot read ({})",
                                  base::Error::FromErrno("readlink " + path, err).Text())};
  }
  const std::string dest(buf, static_cast<std::size_t>(n));
  // This comes before the check for a dangling link, so our link stays ours while the runtime's
  // socket is missing.
  if (dest == target) return {.ours = true, .live = isSocket(path)};

  struct stat destSt;
  // Only a missing destination makes the link count as nothing; after any other stat failure it is
  // still reported as a holder.
  if (stat(path.c_str(), &destSt) != 0 && errno == ENOENT) return {};
  for (const KnownProduct& product : kKnownProducts) {
    if (dest.ends_with(product.suffix)) {
      return {.holder = fmt::format("{}'s, a link to {}", product.name, dest)};
    }
  }
  return {.holder = "a link to " + dest};
}

Report Env::Status(const std::string& target) const {
  Report r{.Path = Socket, .Target = target};
  if (GOOS != "darwin") {
    r.State = "unsupported";
    return r;
  }
  r.JobInstalled = isRegularFile(Plist);
  const occupant o = inspect(Socket, target);
  r.LinkOurs = o.ours;
  r.Enabled = r.LinkOurs && r.JobInstalled;
  if (!r.Enabled) {
    // Our link without the job has an empty holder, so it reads "off" while LinkOurs stays true.
    r.Holder = o.holder;
    r.State = o.holder.empty() ? "off" : "taken";
  } else {
    r.State = o.live ? "live" : "stopped";
  }
  return r;
}

}  // namespace qm::defaultsocket
