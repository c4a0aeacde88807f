/*
 * Sends deletes of a workstation or a user authorisation to the daemon and turns the answers into
 * the Doc the user sees. Both deletes run under one timeout, settle on an origin, obtain an
 * OriginWrite for it, send through sendOriginWrite and share one helper that sorts failed answers
 * from accepted ones. The workstation delete first reads the row, since the origin, the bound node
 * and the check for a second copy all come from it. An exchange that fails is returned as an
 * error, while a refusal becomes a Doc.
 */
#include "desktop/internal/qm/apiread/delete_write.h"

#include <optional>
#include <utility>

#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/targeted.h"
#include "internal/workstation/powerreport/delete_lines.h"
#include "pkg/api/domain.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
namespace pr = powerreport;

// The Doc of a sent delete: the refusal, or the outcome line.
std::optional<Doc> refusedOrUndecodable(const answer& a, bool& pending) {
  // A Doc comes back only for a refusal or an answer that does not decode. With std::nullopt the
  // delete was accepted and pending has been set; otherwise pending keeps the caller's value.
  if (!a.ok()) return refusal("delete", a);
  base::Expected<bool> p = deletePending(a);
  if (!p) return undecodable("delete", p.error());
  pending = *p;
  return std::nullopt;
}

}  // namespace

base::Expected<Doc> DeleteWorkstation(const base::Context& parent, const std::string& socket,
                                      std::chrono::nanoseconds timeout, std::string_view ns,
                                      std::string_view name, std::string_view home) {
  // One deadline covers every step below, so time spent on the reads is taken from the delete
  // itself.
  auto [ctx, release] = base::WithTimeout(parent, timeout);
  base::Defer released(release);
  const Exchange send = socketExchange(socket);
  // A missing status does not stop the delete: OriginWriteFor takes the empty optional as it is.
  const std::optional<devicestatus::Status> status = ReadDeviceStatus(ctx, send, 5s);

  base::Expected<beforeWrite> read =
      readBeforeWrite(ctx, socket, localapi::Workstation(ns, name), "delete", "");
  if (!read) return base::Fail(read.error());
  // Without a row there is no origin to aim at, so the Doc from the read is the result and no
  // delete is sent.
  if (!read->obj) return std::move(read->doc);
  const api::Object& row = *read->obj;
  const std::string origin = originOf(row);
  const std::string& gv = api::WorkstationsGroupVersion();

  if (origin == selfOrigin && !home.empty() && home != selfOrigin) {
    // Deleting the copy on this device while one lives at home would leave
    // the user unsure which one went; make them name it.
    base::Expected<answer> there =
        exchange(ctx, socket, localapi::ReadAt(home, gv, "workstations", ns, name), "");
    // Only a successful read at home stops the delete; a refusal there, such as not found, or a
    // failed exchange lets it go on.
    if (there && there->ok()) {
      return Doc{.Stderr = "delete: " + pr::TwoHomesRefusal(name, home) + "\n", .ExitCode = 1};
    }
  }

  const OriginWrite write = OriginWriteFor(status, origin);
  base::Expected<answer> a = sendOriginWrite(
      ctx, send, write, localapi::DeleteAt(origin, gv, "workstations", ns, name), "");
  if (!a) return base::Fail(a.error());
  bool pending = false;
  if (std::optional<Doc> failed = refusedOrUndecodable(*a, pending)) return std::move(*failed);

  Doc doc{.Stdout = pr::DeleteOutcomeLine("workstation", name, pending) + "\n"};
  // The notes about the node go to Stderr, so Stdout holds the outcome line alone.
  if (const std::string node = boundNode(row); !node.empty()) {
    for (const std::string& line : pr::NodeBoundDeleteLines(
             "workstation/" + std::string(name), node, row.Metadata.Origin, pending, false, "")) {
      doc.Stderr += line + "\n";
    }
  }
  return doc;
}

base::Expected<Doc> DeleteUserAuthorization(const base::Context& parent, const std::string& socket,
                                            std::chrono::nanoseconds timeout,
                                            std::string_view origin_name, std::string_view ns,
                                            std::string_view name) {
  auto [ctx, release] = base::WithTimeout(parent, timeout);
  base::Defer released(release);
  const std::string origin =
      origin_name.empty() ? std::string(selfOrigin) : std::string(origin_name);
  const Exchange send = socketExchange(socket);
  // No row is read first here: the caller names the origin, and the way to write there is worked
  // out from that name.
  const OriginWrite write = ReadOriginWrite(ctx, send, origin);
  base::Expected<answer> a = sendOriginWrite(
      ctx, send, write,
      localapi::DeleteAt(origin, api::CoreGroupVersion(), "userauthorizations", ns, name), "");
  if (!a) return base::Fail(a.error());
  bool pending = false;
  if (std::optional<Doc> failed = refusedOrUndecodable(*a, pending)) return std::move(*failed);
  return Doc{.Stdout = pr::DeleteOutcomeLine("userauthorization", name, pending) + "\n"};
}

}  // namespace qm::apiread
