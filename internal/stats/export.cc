// Placeholder: the artifact export of a closed record.
#include "internal/stats/package.h"

namespace lumor::stats {

base::ArtifactMap ExportArtifacts(const Stats&) { return {}; }

}  // namespace lumor::stats
