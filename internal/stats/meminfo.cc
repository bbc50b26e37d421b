// Placeholder: system memory figures.
#include "internal/stats/package.h"

namespace lumor::stats {

base::Result<MemoryFigures> Package::readMemory(const base::Context&) { return MemoryFigures{}; }

}  // namespace lumor::stats
