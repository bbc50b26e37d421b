// The /proc/net/route parser and its hex address conversion over any bytes.
//
// Properties: a default gateway is a dotted-decimal IPv4 address whose hex
// form (least significant byte first) is a field of the text; the hex
// conversion accepts exactly 8 hex digits and its result converts back to
// the same number.
#include "internal/stats/net_route.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_util.h"
#include "internal/stats/proc_fields.h"

namespace {

// The four octets of a dotted-decimal address, or nothing.
std::optional<std::uint32_t> ParseDotted(std::string_view s) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    unsigned octet = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), octet);
    if (ec != std::errc() || end == s.data() || octet > 255)
      return std::nullopt;
    if (end - s.data() > 1 && s.front() == '0') return std::nullopt;
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    v |= octet << (8 * i);
  }
  if (!s.empty()) return std::nullopt;
  return v;
}

bool HexDigits(std::string_view s) {
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
               (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::uint32_t HexValue(std::string_view s) {
  std::uint32_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text = lumor::fuzz::AsText(data, size);

  if (auto gw = lumor::stats::defaultGatewayFromRoute(text)) {
    auto v = ParseDotted(*gw);
    FUZZ_CHECK_MSG(v.has_value(), *gw);
    bool found = false;
    for (std::string_view f : lumor::stats::SplitFields(text)) {
      found = found || (f.size() == 8 && HexDigits(f) && HexValue(f) == *v);
    }
    FUZZ_CHECK_MSG(found, *gw);
  }

  // The whole input, and each of its first fields, as a gateway column.
  auto fields = lumor::stats::SplitFields(text.substr(0, 256));
  fields.push_back(text);
  for (std::string_view f : fields) {
    auto ip = lumor::stats::parseHexIP(f);
    FUZZ_CHECK(ip.has_value() == (f.size() == 8 && HexDigits(f)));
    if (!ip) continue;
    auto v = ParseDotted(*ip);
    FUZZ_CHECK_MSG(v.has_value(), *ip);
    FUZZ_CHECK(*v == HexValue(f));
  }
  return 0;
}
