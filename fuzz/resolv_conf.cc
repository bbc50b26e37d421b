// The resolver configuration parser over any bytes.
//
// Properties: a resolver found is one white-space-free field of a line that
// begins with "nameserver" (after leading white space); the same text with
// comment lines and blank lines put in front of it names the same resolver.
#include "internal/stats/resolv_conf.h"

#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text = lumor::fuzz::AsText(data, size);
  const std::string resolver = lumor::stats::dnsResolverFromConf(text);

  const std::string prefixed =
      "# nameserver 192.0.2.1\n\n   \nnameserver\n; nameserver 192.0.2.2\n" +
      std::string(text);
  FUZZ_CHECK(lumor::stats::dnsResolverFromConf(prefixed) == resolver);

  if (resolver.empty()) return 0;
  FUZZ_CHECK(!lumor::fuzz::HasAsciiSpace(resolver));
  const std::size_t line = text.find("nameserver");
  FUZZ_CHECK(line != std::string_view::npos);
  FUZZ_CHECK(text.find(resolver, line + 10) != std::string_view::npos);
  return 0;
}
