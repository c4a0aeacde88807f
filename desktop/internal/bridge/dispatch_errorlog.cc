// The Errors page calls: handed whole to the error log, with the subjects
// the page may see entries of.
#include <string>
#include <vector>

#include "base/json/write.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/errorlog/call.h"

namespace qm::bridge {

CallResult App::callErrorLog(std::string_view fn, const Args& args) {
  termtree::Subjects subjects;
  {
    std::lock_guard lock(mu_);
    subjects = subjects_;
  }
  // The log reads its arguments from their JSON texts.
  std::vector<std::string> raw;
  raw.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) raw.push_back(base::ToJSON(args.at(i)));

  errorlog::CallAnswer answer = errorLog_.Call(fn, raw, subjects);
  if (answer.Changed) push();
  if (!answer.Answer) return std::unexpected(callreply::CallError(answer.Answer.error()));
  return base::ToJSON(*answer.Answer);
}

}  // namespace qm::bridge
