/*
 * Builds error chains and searches them. Each factory fills a fresh node and hands it over as
 * const, so the chain stays fixed from then on; the queries walk from the outermost error through
 * cause() until it gives null.
 */
#include "pkg/base/error.h"

#include <cstring>

namespace lumor::base {

Error Error::New(std::string message) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  return Error(std::move(node));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  auto node = std::make_shared<Node>();
  node->message.reserve(prefix.size() + 2 + cause.message().size());
  node->message.append(prefix).append(": ").append(cause.message());
  // Copying the Error shares its node, which is why Is() still finds the cause by identity.
  node->cause = std::make_shared<const Error>(cause);
  return Error(std::move(node));
}

Error Error::FromErrno(int err, std::string_view context) {
  auto node = std::make_shared<Node>();
  char buf[256];
  // GNU strerror_r returns the text, which may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  if (!context.empty()) node->message.append(context).append(": ");
  // Copies the text, since buf is gone after the return.
  node->message.append(text);
  node->sys_errno = err;
  return Error(std::move(node));
}

int Error::sys_errno() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // The outermost number wins; nodes made by Wrap hold 0 and are passed over.
    if (e->node_->sys_errno != 0) return e->node_->sys_errno;
  }
  return 0;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

bool Error::IsErrno(int err) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_->sys_errno == err) return true;
  }
  return false;
}

}  // namespace lumor::base
