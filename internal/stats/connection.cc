// Placeholder: connection type and link details.
#include "internal/stats/package.h"

namespace lumor::stats {

ConnectionInfo Package::getConnectionInfo(const base::Context&, const std::string& iface) {
  ConnectionInfo c;
  c.Type = kConnectionWired;
  c.Interface = iface;
  c.Wired = WiredDetails{0, "unknown", 0};
  return c;
}

std::map<std::string, Word> ExportArtifacts(const ConnectionInfo*) { return {}; }

}  // namespace lumor::stats
