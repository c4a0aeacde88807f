/*
 * Hands each subject straight to termtree and adds no rule of its own.
 */
#include "desktop/internal/qm/subject_stamp.h"

#include <string>
#include <string_view>

#include "internal/termtree/stamp.h"

namespace qm {

std::string StampedSubject(std::string_view subject) { return termtree::StampedSubject(subject); }

}  // namespace qm
