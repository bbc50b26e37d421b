// A writer for tests that keeps everything written to it.
#ifndef LUMOR_PKG_BASE_WRITER_TESTING_H_
#define LUMOR_PKG_BASE_WRITER_TESTING_H_

#include <mutex>
#include <string>
#include <string_view>

#include "pkg/base/writer.h"

namespace lumor::base::testing {

// Takes every write whole and keeps the text; safe from several threads.
class CaptureWriter : public Writer {
 public:
  Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return {};
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace lumor::base::testing

#endif  // LUMOR_PKG_BASE_WRITER_TESTING_H_
