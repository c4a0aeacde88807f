// The page-call table, and the answers every family shares.
#include "desktop/internal/bridge/pagecall/calltable.h"

#include <fmt/format.h>

#include <utility>

#include "base/gotext/quote.h"

namespace qm::bridge {

// Clashes get one entry per repeat: a name added three times is listed twice, and its first
// handler still answers.
void CallTable::Add(std::string name, CallHandler handler) {
  if (handlers_.contains(name)) {
    clashes_.push_back(std::move(name));
    return;
  }
  handlers_.emplace(std::move(name), std::move(handler));
}

// The pointer leads into the map's own node, so later additions do not move it. The map's
// transparent comparison lets fn be looked up without building a string.
const CallHandler* CallTable::Find(std::string_view fn) const {
  auto it = handlers_.find(fn);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> CallTable::Names() const {
  std::vector<std::string> names;
  names.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

base::Error unknownFunction(std::string_view fn) {
  return base::Error(fmt::format("unknown bridge function {}", base::QuoteCut(fn)));
}

// Success carries no value of its own, so the page receives the JSON text true.
CallResult acknowledge(const base::Expected<>& done) {
  if (!done) return std::unexpected(callreply::CallError(done.error()));
  return std::string(kAnswerTrue);
}

}  // namespace qm::bridge
