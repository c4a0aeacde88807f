// Header: the header fields of a daemon answer, copied out of the HTTP
// reader, in the order they arrived.
//
//   std::string scopes = answer.Header.Get("X-Quarrymint-List-Scopes");
//   for (const std::string& v : answer.Header.Values("Warning")) ...
//
// Field names compare without regard to ASCII case, as HTTP wants.
//
// Thread-safety: a value type.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_HEADER_H_
#define DESKTOP_INTERNAL_QM_APIREAD_HEADER_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::apiread {

class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  void Add(std::string name, std::string value);

  // The value of the first field named name; empty when there is none.
  std::string Get(std::string_view name) const;
  // The values of every field named name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;

  const std::vector<Field>& Fields() const { return fields_; }
  bool Empty() const { return fields_.empty(); }

  friend bool operator==(const Header&, const Header&) = default;

 private:
  std::vector<Field> fields_;
};

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_HEADER_H_
