// The resolver named by the system's resolver configuration
// (/etc/resolv.conf). Pure functions over the file's text.
//
// Not part of the package's interface.
#ifndef LUMOR_INTERNAL_STATS_RESOLV_CONF_H_
#define LUMOR_INTERNAL_STATS_RESOLV_CONF_H_

#include <optional>
#include <string>
#include <string_view>

namespace lumor::stats {

// The second white-space-separated field of the first line that, trimmed of
// ASCII white space, begins with "nameserver" and has at least two fields;
// empty when no line qualifies. Lines are split at "\n"; comments and
// "nameserver" lines without an address are passed over.
std::string dnsResolverFromConf(std::string_view text);
// One line of the file: its resolver when the line qualifies as above.
std::optional<std::string> resolverFromConfLine(std::string_view line);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_RESOLV_CONF_H_
