// SubjectsOf: the account status's origins as termtree subjects.
#include "desktop/internal/qm/subjects_of.h"

#include <vector>

namespace qm {

termtree::Subjects SubjectsOf(std::span<const Origin> origins) {
  // termtree owns the rule (which origins count, Subject before User, the
  // fixed subject of this computer); this only hands it the sign-ins.
  std::vector<termtree::OriginLogin> logins;
  logins.reserve(origins.size());
  for (const Origin& o : origins) {
    logins.push_back(termtree::OriginLogin{
        .Name = o.Name, .User = o.User, .Subject = o.Subject, .LoggedIn = o.LoggedIn});
  }
  return termtree::SubjectsOf(logins);
}

}  // namespace qm
