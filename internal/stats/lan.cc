// Placeholder: LAN diagnostics.
#include "internal/stats/package.h"

namespace lumor::stats {

LANDiagnostics Package::collectLANDiagnostics(const base::Context& ctx, const std::string& iface,
                                              const ConnectionInfo*) {
  LANDiagnostics lan;
  lan.Gateway = GatewayInfo{};
  lan.Local = collectLocalConditions(ctx, iface);
  return lan;
}

base::ArtifactMap ExportArtifacts(const LANDiagnostics*) { return {}; }

}  // namespace lumor::stats
