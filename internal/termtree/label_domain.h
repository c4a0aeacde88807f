// The label domain of the terminal multiplexer: the setting under which
// terminal sessions carry their project tags and multiplexer annotations.
//
// The domain is a setting of the build (QM_MULTIPLEXER_LABEL_DOMAIN); code
// that spells a key under it asks here instead of writing it out:
//
//   qm::termtree::MultiplexerKey("session");  // "<domain>/session"
//   qm::termtree::ProjectLabelPrefix();       // "projects.<domain>/"
//
// Thread-safety: the values never change; call from any thread.
#ifndef INTERNAL_TERMTREE_LABEL_DOMAIN_H_
#define INTERNAL_TERMTREE_LABEL_DOMAIN_H_

#include <string>
#include <string_view>

namespace qm::termtree {

// The domain itself.
std::string_view MultiplexerLabelDomain();

// "<domain>/<name>".
std::string MultiplexerKey(std::string_view name);

// "projects.<domain>/": the prefix of the label keys that tag a session
// with a project.
const std::string& ProjectLabelPrefix();

}  // namespace qm::termtree

#endif  // INTERNAL_TERMTREE_LABEL_DOMAIN_H_
