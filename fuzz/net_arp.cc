// The /proc/net/arp lookup over any bytes.
//
// The input is two texts split at 0x1e: the neighbour table and the address
// looked up; without a second text the first field of the table's second
// line is looked up, as a gateway found in the route table would be.
// Properties: a hardware address found is one field of a table line (no
// white space) that follows the address looked up on that line, and never
// an all-zero one (an incomplete entry gives none).
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "internal/stats/net_route.h"
#include "internal/stats/proc_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  auto [arp, address] =
      lumor::fuzz::SplitRecord(lumor::fuzz::AsText(data, size));
  if (address.empty()) {
    std::size_t nl = arp.find('\n');
    if (nl != std::string_view::npos) {
      auto fields = lumor::stats::SplitFields(arp.substr(nl + 1, 64));
      if (!fields.empty()) address = fields[0];
    }
  }
  const std::string mac = lumor::stats::macFromARP(arp, address);
  if (mac.empty()) return 0;
  FUZZ_CHECK(!lumor::fuzz::HasAsciiSpace(mac));
  FUZZ_CHECK(!lumor::stats::isZeroMAC(mac));
  FUZZ_CHECK(!address.empty() && !lumor::fuzz::HasAsciiSpace(address));
  const std::size_t at = arp.find(address);
  FUZZ_CHECK(at != std::string_view::npos);
  FUZZ_CHECK(arp.find(mac, at + address.size()) != std::string_view::npos);
  return 0;
}
