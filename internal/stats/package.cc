// The package: its concerns made from the options, and the instance of the
// process.
#include "internal/stats/package.h"

#include <unistd.h>

namespace lumor::stats {

namespace {

std::unique_ptr<Package>& TheInstance() {
  static auto* p = new std::unique_ptr<Package>();
  return *p;
}

}  // namespace

Package::Package(Options options)
    : opts(std::move(options)),
      log(opts.logger),
      startTime(Timestamp::Now()),
      counters_(opts.root, opts.now, log),
      runtime_(opts.runtime_metrics ? opts.runtime_metrics
                                    : NewProcessRuntimeMetrics(opts.root),
               log),
      connection_(opts),
      lan_(opts),
      power_(opts) {
  if (opts.pid == 0) opts.pid = static_cast<int>(::getpid());
}

Package::~Package() = default;

Package* Instance() { return TheInstance().get(); }

void Start(Options options) {
  TheInstance() = std::make_unique<Package>(std::move(options));
  TheInstance()->Start();
}

Stats GetStatsWithContext(const base::Context& ctx) {
  return Instance()->GetStatsWithContext(ctx);
}

void PostNewStats(const NewStats& msg) { Instance()->Post(msg); }

}  // namespace lumor::stats
