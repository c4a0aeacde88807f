// The configuration operations behind the page calls: the list, reads,
// dry runs, writes, the subject's access and a Secret's access review, and
// the related objects a configuration works with.
//
//   View v = List(ctx, send, who, /*all=*/false, "");
//   Outcome o = DryRunCreate(ctx, send, who, pageObject);
//   if (o.OK) o = Create(ctx, send, gate, who, pageObject);
//
// Only writes take the gate and go through the one write path; reads, dry
// runs and reviews are plain exchanges, each within readTimeout.
//
// Thread-safety: functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_CONFIGS_OPS_H_
#define DESKTOP_INTERNAL_QM_CONFIGS_OPS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/configs/answers.h"
#include "desktop/internal/qm/credentials/list.h"
#include "desktop/internal/qm/credentials/who.h"
#include "desktop/internal/qm/credentials/write_path.h"
#include "desktop/internal/qm/write_gate.h"
#include "internal/cli/localapi/request.h"

namespace qm::configs {

using credentials::Who;

inline constexpr std::size_t maxSecretRereads = 50;

View List(const base::Context& ctx, const apiread::Exchange& send, const Who& who, bool all,
          std::string_view ns);
Outcome Read(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
             std::string_view ns, std::string_view name);
Outcome DryRunCreate(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                     std::string_view object);
Outcome DryRunUpdate(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                     std::string_view object);
Outcome Create(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view object);
Outcome Update(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view object);
Outcome Delete(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view ns, std::string_view name);
AccessReply Access(const base::Context& ctx, const apiread::Exchange& send, const Who& who);
ReviewReply ReviewSecret(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                         std::string_view ns, std::string_view name,
                         const std::vector<std::string>& subjects);

// The related objects.
Rows rowsRead(std::vector<api::Object> items, bool cut, std::string_view fail);
Rows Workstations(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                  std::string_view ns, bool all);
Rows Secrets(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
             std::string_view ns);
Rows Grants(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
            std::string_view ns);
Rows Groups(const base::Context& ctx, const apiread::Exchange& send, const Who& who);
Outcome ReadGrant(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                  std::string_view ns, std::string_view name);
Outcome CreateSecret(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                     const Who& who, std::string_view object);
Outcome CreateGrant(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                    const Who& who, std::string_view object);

// One exchange within readTimeout: the body on success and the outcome.
std::pair<std::string, Outcome> askBody(const base::Context& ctx, const apiread::Exchange& send,
                                        const localapi::Request& req, std::string_view body);
// askBody, with the answered object on success and notFound for a 404.
Outcome ask(const base::Context& ctx, const apiread::Exchange& send, const localapi::Request& req,
            std::string_view body);
Outcome written(std::string_view answer, const credentials::Outcome& sent);
Outcome withObject(std::string_view answer, Outcome outcome);

// The configuration list, with too many pages failing the read.
credentials::listed list(const base::Context& ctx, const apiread::Exchange& send,
                         std::string_view origin, const credentials::pageOf& page,
                         credentials::keepRow keep = nullptr);

}  // namespace qm::configs

#endif  // DESKTOP_INTERNAL_QM_CONFIGS_OPS_H_
