// The seams of the statistics package: the inert defaults of Options and of
// the collectors' dependencies, and the real machine's.
#include "internal/stats/stats.h"
#include "internal/utils/dns.h"
#include "internal/utils/tcp_probe.h"

namespace lumor::stats {

// Nothing is run: the result carries empty output, exit code -1 and an error naming the command,
// while the arguments are ignored.
utils::CmdResult noCommands(const base::Context&, const std::string& name,
                            const std::vector<std::string>&,
                            const std::vector<std::string>&) {
  return {"", -1, base::Error::New("no command runner: " + name + " not run")};
}

base::Result<utils::Interface> noDefaultInterface() {
  return base::Error::New("no interface table");
}

// An error rather than an empty optional, which would read as a successful lookup that found no
// such interface.
base::Result<std::optional<utils::Interface>> noInterfaceByName(
    std::string_view) {
  return base::Error::New("no interface table");
}

std::pair<double, bool> noTcpProbe(const std::string&) { return {0, false}; }

base::Result<std::vector<std::string>> noResolver(const base::Context&,
                                                  const std::string&,
                                                  const std::string&) {
  return base::Error::New("no network");
}

// Fields not assigned here keep the defaults of Options. The root is "/", so paths such as
// /proc/meminfo resolve to the machine's own files.
Options LiveOptions() {
  Options o;
  o.root = base::Root("/");
  o.run = utils::ExecuteCmd;
  o.default_interface = [] { return utils::GetDefaultGatewayInterface(); };
  o.interface_by_name = utils::InterfaceByName;
  o.tcp_probe = utils::tcpProbeGateway;
  o.resolve = utils::customResolve;
  return o;
}

}  // namespace lumor::stats
