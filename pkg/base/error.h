// Errors as values.
//
// An Error is a cheap, shareable handle on an immutable chain: a message, an
// optional system error number, and an optional cause. Wrapping keeps the
// cause reachable, so callers can still ask whether a particular error (or
// errno) is somewhere in the chain:
//
//   Error e = Error::Wrap("unable to get default gateway interface", cause);
//   e.message()     // "unable to get default gateway interface: <cause text>"
//   e.Is(cause)     // true
//
// An Error never throws and never holds "no error": absence is expressed with
// std::optional<Error> or Result<T>.
#ifndef LUMOR_PKG_BASE_ERROR_H_
#define LUMOR_PKG_BASE_ERROR_H_

#include <memory>
#include <string>
#include <string_view>

namespace lumor::base {

class Error {
 public:
  // A new error with the given text and no cause.
  static Error New(std::string message);
  // "prefix: cause", keeping `cause` testable through Is().
  static Error Wrap(std::string_view prefix, const Error& cause);
  // A system error: the text is strerror(err), optionally behind "context: ".
  static Error FromErrno(int err, std::string_view context = {});

  // The full text, including every wrapped cause.
  const std::string& message() const { return node_->message; }
  // The directly wrapped cause, or nullptr.
  const Error* cause() const { return node_->cause.get(); }
  // The system error number of the first error in the chain that has one,
  // else 0.
  int sys_errno() const;

  // True when `target` (compared by identity) is this error or any error it
  // wraps.
  bool Is(const Error& target) const;
  // True when any error of the chain carries system error number `err`.
  bool IsErrno(int err) const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.node_ == b.node_;
  }

 private:
  struct Node {
    std::string message;
    int sys_errno = 0;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_ERROR_H_
