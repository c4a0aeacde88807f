// The arguments of a page call, kept as parsed JSON until a handler reads
// one, and the readers every handler uses. A missing, null or mistyped
// argument reads as its zero value; the readers never fail:
//
//   std::string ns = argStr(args, 0);
//   bool local = argBool(args, 2);
//   CreateForm form;              // a record with JSONFields()
//   arg(args, 1, form);           // keys matched without regard to case
//
// This header brings in nlohmann/json.hpp: include it from .cc files only.
//
// Thread-safety: Args is immutable once built; read it from any thread.
#ifndef DESKTOP_INTERNAL_BRIDGE_PAGECALL_ARGS_H_
#define DESKTOP_INTERNAL_BRIDGE_PAGECALL_ARGS_H_

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/json/record.h"

namespace qm::bridge {

class Args {
 public:
  Args() = default;
  // REQUIRES: list is an array (numbers kept as text keep ids exact).
  explicit Args(nlohmann::json list) : list_(std::move(list)) {}

  std::size_t size() const { return list_.is_array() ? list_.size() : 0; }
  // REQUIRES: n < size().
  const nlohmann::json& at(std::size_t n) const { return list_[n]; }

 private:
  nlohmann::json list_ = nlohmann::json::array();
};

// Decodes argument n into target. Past the end, or when the argument does
// not decode, target is left as it was and nothing is reported.
template <class T>
void arg(const Args& args, std::size_t n, T& target) {
  if (n >= args.size()) return;
  T value = target;
  if (base::DecodeValue(args.at(n), value)) target = std::move(value);
}

std::string argStr(const Args& args, std::size_t n);
bool argBool(const Args& args, std::size_t n);
std::int64_t argInt(const Args& args, std::size_t n);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_PAGECALL_ARGS_H_
