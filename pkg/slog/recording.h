// A handler for tests: keeps every record it handles (with the attributes of
// WithAttrs prepended, group names ignored), safe for concurrent use.
#ifndef LUMOR_PKG_SLOG_RECORDING_H_
#define LUMOR_PKG_SLOG_RECORDING_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/slog/slog.h"

namespace lumor::slog {

class RecordingHandler : public Handler {
 public:
  explicit RecordingHandler(Level min = Level::kDebug)
      : min_(min), store_(std::make_shared<Store>()) {}

  bool Enabled(const base::Context&, Level level) const override {
    return level >= min_;
  }
  base::Status Handle(const base::Context&, Record record) override {
    std::vector<Attr> all = attrs_;
    all.insert(all.end(), record.attrs.begin(), record.attrs.end());
    record.attrs = std::move(all);
    std::lock_guard lock(store_->mu);
    store_->records.push_back(std::move(record));
    return {};
  }
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
    auto h = std::make_shared<RecordingHandler>(*this);
    h->attrs_.insert(h->attrs_.end(), attrs.begin(), attrs.end());
    return h;
  }
  std::shared_ptr<Handler> WithGroup(std::string) const override {
    return std::make_shared<RecordingHandler>(*this);
  }

  // Every record handled by this handler or any handler derived from it.
  std::vector<Record> records() const {
    std::lock_guard lock(store_->mu);
    return store_->records;
  }
  void Clear() {
    std::lock_guard lock(store_->mu);
    store_->records.clear();
  }

  // The attribute `key` of `r`, if present.
  static std::optional<Value> Find(const Record& r, const std::string& key) {
    for (const auto& a : r.attrs) {
      if (a.key == key) return a.value;
    }
    return std::nullopt;
  }

 private:
  struct Store {
    mutable std::mutex mu;
    std::vector<Record> records;
  };
  Level min_;
  std::vector<Attr> attrs_;
  std::shared_ptr<Store> store_;
};

}  // namespace lumor::slog

#endif  // LUMOR_PKG_SLOG_RECORDING_H_
