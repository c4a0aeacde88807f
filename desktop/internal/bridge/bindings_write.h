// What a binding write acts on: the workstation's row as the page shows it
// and the bindings of the last read, snapshotted under the App lock when
// the write's turn comes.
//
// Thread-safety: a plain value.
#ifndef DESKTOP_INTERNAL_BRIDGE_BINDINGS_WRITE_H_
#define DESKTOP_INTERNAL_BRIDGE_BINDINGS_WRITE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/internal/qm/bindings/decode.h"
#include "desktop/internal/qm/bindings/page.h"
#include "desktop/internal/qm/result.h"

namespace qm::bridge {

struct bindingTarget {
  bindings::Row row{};
  std::vector<bindings::Binding> list{};

  // The binding of the row's namespace with this name.
  std::optional<bindings::Binding> binding(std::string_view name) const;
  // The row's line with this id; refused when it is gone or read-only, the
  // refusal saying why it cannot be changed here.
  base::Expected<bindings::Line> line(std::string_view id) const;
};

// The work of one write: the tool's Result, or a refusal before or instead
// of a tool run.
using bindingWork = std::function<base::Expected<qm::Result>(const bindingTarget&)>;
// An edit of one binding into the object to apply.
using bindingEdit = std::function<base::Expected<api::Object>(const bindings::Binding&)>;

// The row's line with this id, or an empty line.
bindings::Line lineOf(const bindings::Row& row, std::string_view id);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_BINDINGS_WRITE_H_
