// The project tags of a terminal session, and the rule for project names.
//
// A session is tagged with a project by a label "projects.<domain>/<name>"
// whose value is "true" (the domain is MultiplexerLabelDomain()). Names are
// used as path components elsewhere, so only names that are safe there
// count:
//
//   std::map<std::string, std::string> labels = {
//       {qm::termtree::ProjectLabelPrefix() + "web", "true"},
//       {qm::termtree::ProjectLabelPrefix() + "api", "true"},
//       {qm::termtree::ProjectLabelPrefix() + "-x", "true"}};
//   qm::termtree::Tags(labels);  // {"api", "web"}: key order, bad names left out
//
// Thread-safety: pure functions.
#ifndef INTERNAL_TERMTREE_TAGS_H_
#define INTERNAL_TERMTREE_TAGS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qm::termtree {

// The project names of labels, in ascending byte order of their keys; empty
// when there are none.
std::vector<std::string> Tags(const std::map<std::string, std::string>& labels);

// True when name is not a valid project name: it breaks the rules of a
// reference-name component, or holds anything but ASCII letters, digits,
// "-" and "_".
bool ProjectNameFault(std::string_view name);

// True when name cannot be one component of a version-control reference
// name: empty; white space or a control character; one of / \ ~ ^ : ? * [;
// ".." or "@{"; exactly "@"; a leading "." or "-"; a trailing "." or
// ".lock".
bool componentFault(std::string_view name);

}  // namespace qm::termtree

#endif  // INTERNAL_TERMTREE_TAGS_H_
