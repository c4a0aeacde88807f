/*
 * Implements errors as chains of immutable shared nodes. Copying an Error copies the pointer,
 * which is what lets Is() tell a sentinel from another error with the same words. Text() and
 * Errno() walk the causes from the outside in, while Is() also follows the side branches added by
 * Also().
 */
#include "base/error.h"

#include <cstring>
#include <utility>
#include <vector>

namespace base {

struct Error::Node {
  std::string sentence;
  std::optional<Error> cause;
  std::optional<int> errnum;
  std::vector<Error> also;  // recognised by Is(), not printed
};

Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Error::Error(std::string sentence)
    : node_(std::make_shared<const Node>(Node{std::move(sentence), std::nullopt, std::nullopt, {}})) {}

Error::Error(std::string sentence, Error cause)
    : node_(std::make_shared<const Node>(
          Node{std::move(sentence), std::move(cause), std::nullopt, {}})) {}

Error Error::FromErrno(std::string_view operation, int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  // The number sits on the innermost link, so wrapping the error keeps it within reach of Errno().
  Error system(std::make_shared<const Node>(Node{text, std::nullopt, errnum, {}}));
  if (operation.empty()) return system;
  return Error(std::string(operation), std::move(system));
}

const std::string& Error::Sentence() const { return node_->sentence; }

const Error* Error::Cause() const { return node_->cause ? &*node_->cause : nullptr; }

std::string Error::Text() const {
  std::string text = node_->sentence;
  for (const Error* cause = Cause(); cause != nullptr; cause = cause->Cause()) {
    // No separator is put next to an empty sentence, which would otherwise leave a stray ": ".
    if (!text.empty() && !cause->Sentence().empty()) text += ": ";
    text += cause->Sentence();
  }
  return text;
}

std::optional<int> Error::Errno() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    // The outermost number wins when several links carry one.
    if (e->node_->errnum) return e->node_->errnum;
  }
  return std::nullopt;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_ == target.node_) return true;
    for (const Error& other : e->node_->also) {
      if (other.Is(target)) return true;
    }
  }
  return false;
}

Error Error::Also(Error other) const {
  // Nodes are shared and const, so the addition goes into a copy. That copy is a new identity:
  // Is() matches it through its causes and its also list, not as the error it was made from.
  Node node = *node_;
  node.also.push_back(std::move(other));
  return Error(std::make_shared<const Node>(std::move(node)));
}

}  // namespace base
