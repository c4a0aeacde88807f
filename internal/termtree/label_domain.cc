/*
 * Builds label keys of the form domain/name from a domain fixed at compile time.
 */
#include "internal/termtree/label_domain.h"

#include <string>
#include <string_view>

#ifndef QM_MULTIPLEXER_LABEL_DOMAIN
#error "QM_MULTIPLEXER_LABEL_DOMAIN is set by internal/termtree/CMakeLists.txt"
#endif

namespace qm::termtree {

std::string_view MultiplexerLabelDomain() { return QM_MULTIPLEXER_LABEL_DOMAIN; }

std::string MultiplexerKey(std::string_view name) {
  std::string key(MultiplexerLabelDomain());
  key += '/';
  key += name;
  return key;
}

const std::string& ProjectLabelPrefix() {
  // An empty name still leaves the slash, so a domain d gives "projects.d/".
  static const std::string prefix = "projects." + MultiplexerKey("");
  return prefix;
}

}  // namespace qm::termtree
