/*
 * Turns the text of the kernel's route and neighbour tables into a gateway address and a hardware
 * address. Both searches drop the header, then hand each line to a one-line parser and stop at the
 * first match.
 */
#include "internal/stats/net_route.h"

#include <cstdint>

#include "internal/stats/proc_fields.h"
#include "pkg/base/integer.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

namespace {

// The lines after the first (the header) of a kernel table.
std::string_view Body(std::string_view text) {
  // The view is a by-value copy, so taking a line off it leaves the caller's text alone.
  std::string_view header;
  (void)base::NextLine(text, header);
  return text;
}

}  // namespace

base::Result<std::string> parseHexIP(std::string_view hex) {
  if (hex.size() != 8)
    return base::Error::New("invalid hex IP: " + std::string(hex));
  auto parsed = base::ParseInt<std::uint32_t>(hex, base::IntSyntax::kHex);
  if (!parsed.ok()) {
    return base::Error::New("parsing \"" + std::string(hex) +
                            "\": invalid syntax");
  }
  const std::uint32_t v = parsed.value;
  std::string out;
  // Lowest byte first: 0x0101A8C0 yields C0, A8, 01, 01, hence 192.168.1.1.
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    out.append(std::to_string((v >> (8 * i)) & 0xFF));
  }
  return out;
}

RouteLine parseRouteLine(std::string_view line) {
  auto f = SplitFields(line);
  // The gateway is read from the third field, so shorter lines are refused first.
  if (f.size() < 3 || f[1] != "00000000") return {};
  RouteLine r;
  r.is_default = true;
  // A failed conversion leaves the gateway empty but is_default set, which still ends the search
  // in defaultGatewayFromRoute.
  if (auto ip = parseHexIP(f[2])) r.gateway = std::move(ip).value();
  return r;
}

std::optional<std::string> defaultGatewayFromRoute(std::string_view route) {
  for (std::string_view line : base::Lines(Body(route))) {
    RouteLine r = parseRouteLine(line);
    if (r.is_default) return r.gateway;
  }
  return std::nullopt;
}

bool isZeroMAC(std::string_view mac) {
  // Without this, an empty string or bare separators would count as zero.
  if (mac.find('0') == std::string_view::npos) return false;
  return mac.find_first_not_of("0:-") == std::string_view::npos;
}

std::optional<std::string> arpLineMAC(std::string_view line,
                                      std::string_view address) {
  auto f = SplitFields(line);
  if (f.size() < 4 || f[0] != address) return std::nullopt;
  // An incomplete entry (the kernel keeps one for a neighbour that stopped
  // answering) has an all-zero address: no address is known.
  if (isZeroMAC(f[3])) return std::string();
  return std::string(f[3]);
}

std::string macFromARP(std::string_view arp, std::string_view address) {
  for (std::string_view line : base::Lines(Body(arp))) {
    // An empty string is still a match and ends the search; only nullopt moves on to the next
    // line.
    if (auto mac = arpLineMAC(line, address)) return *mac;
  }
  return {};
}

}  // namespace lumor::stats
