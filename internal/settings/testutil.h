// Helpers shared by the settings tests.
#ifndef LUMOR_INTERNAL_SETTINGS_TESTUTIL_H_
#define LUMOR_INTERNAL_SETTINGS_TESTUTIL_H_

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "internal/settings/registry.h"
#include "internal/utils/interfaces.h"
#include "tests/support/temp_dir.h"

namespace lumor::settings::testing {

// An environment made of a table; names not in it are unset.
inline base::EnvLookup EnvTable(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](
             std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A FileReader over a text, optionally failing after it; counts how many
// readers are open through `*open` when given.
class StringReader : public FileReader {
 public:
  StringReader(std::string text, bool fail_at_end, int* open)
      : text_(std::move(text)), fail_(fail_at_end), open_(open) {
    if (open_) ++*open_;
  }
  ~StringReader() override {
    if (open_) --*open_;
  }
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (pos_ == text_.size()) {
      if (fail_) return base::Error::FromErrno(EIO, "read");
      return std::size_t{0};
    }
    // Small chunks, so lines span reads.
    std::size_t k = std::min({n, text_.size() - pos_, std::size_t{1000}});
    std::memcpy(buf, text_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
  bool fail_;
  int* open_;
};

// An openFileFunc that serves `text` for every path, or fails with ENOENT
// when `text` is absent.
inline auto OpenText(std::optional<std::string> text, bool fail_at_end = false,
                     int* open = nullptr) {
  return
      [=](const std::string& p) -> base::Result<std::unique_ptr<FileReader>> {
        if (!text) return base::Error::FromErrno(ENOENT, "open " + p);
        return std::unique_ptr<FileReader>(
            std::make_unique<StringReader>(*text, fail_at_end, open));
      };
}

using testsupport::TempDir;

}  // namespace lumor::settings::testing

#endif  // LUMOR_INTERNAL_SETTINGS_TESTUTIL_H_
