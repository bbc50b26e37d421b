// Temporary placeholders until the utilities land.
#include "internal/utils/exec.h"
#include "internal/utils/interfaces.h"

namespace lumor::utils {

// Gives an empty string for every address.
std::string IP::String() const { return {}; }
// The lookup returned here reports every name as unset, whatever the process environment holds.
EnvLookup ProcessEnv() { return [](std::string_view) { return std::optional<std::string>(); }; }
// Ignores its argument and gives an error, so a caller has to take its failure path.
base::Result<IP> GetPrivateIP4(const EnvLookup&) { return base::Error::New("not implemented"); }
base::Result<Interface> FindInterfaceByIP(const IP&) { return base::Error::New("not implemented"); }
base::Result<Interface> GetDefaultGatewayInterface(const EnvLookup&) {
  return base::Error::New("not implemented");
}
base::Result<std::string> GetMacAddress(const EnvLookup&) { return base::Error::New("not implemented"); }
base::Result<Interface> InterfaceByName(std::string_view) { return base::Error::New("not implemented"); }

CmdResult ExecuteCmd(const base::Context&, const std::string&, const std::vector<std::string>&,
                     const std::vector<std::string>&) {
  // Nothing is run: the result pairs an empty string and -1 with an error.
  return {"", -1, base::Error::New("not implemented")};
}

}  // namespace lumor::utils
