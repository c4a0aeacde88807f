// Errors as values.
//
// An Error is a fixed lower-case sentence with an optional cause, printed as
// "sentence: cause". Copies share identity, so a sentinel declared once and
// returned (or wrapped) anywhere is recognised with Is():
//
//   inline const base::Error ErrNotSent{"request not sent"};
//   ...
//   return std::unexpected(base::Error("dial daemon", ErrNotSent));
//   ...
//   if (base::Is(err, ErrNotSent)) RetryThroughTool();
//
// A function that yields a value or an error returns base::Expected<T>; one
// that only succeeds or fails returns base::Expected<>.
//
// Thread-safety: an Error is immutable; copies may be used from any thread.
#ifndef BASE_ERROR_H_
#define BASE_ERROR_H_

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class Error {
 public:
  explicit Error(std::string sentence);
  Error(std::string sentence, Error cause);

  // An error for a failed system call: the sentence names the operation and
  // the cause is the system's own message for errnum.
  static Error FromErrno(std::string_view operation, int errnum);

  // The sentence of this link alone, without the causes.
  const std::string& Sentence() const;
  // The wrapped cause, or nullptr.
  const Error* Cause() const;
  // The whole chain: "sentence: cause: cause ...".
  std::string Text() const;
  // The errno carried by this error or any of its causes.
  std::optional<int> Errno() const;

  // True when this error, any of its causes or anything it also wraps is
  // target itself (or a copy).
  bool Is(const Error& target) const;

  // The same text, also recognised as `other` by Is(): for a message that
  // names two failures, such as "settings file unusable: <path>: unknown
  // setting ...", where callers test for either.
  Error Also(Error other) const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node);
  std::shared_ptr<const Node> node_;
};

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

template <class T = void>
using Expected = std::expected<T, Error>;

// Shorthand for the error side of an Expected.
inline std::unexpected<Error> Fail(std::string sentence) {
  return std::unexpected(Error(std::move(sentence)));
}
inline std::unexpected<Error> Fail(std::string sentence, Error cause) {
  return std::unexpected(Error(std::move(sentence), std::move(cause)));
}
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }

}  // namespace base

#endif  // BASE_ERROR_H_
