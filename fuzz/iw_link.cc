// The `iw dev <if> link` parser over any bytes the tool may print.
//
// Properties: a field changes only when its row's label is in the output
// (the iwconfig-only Noise and the derived SNR never); the access point is
// hex digits and colons; the network name is one trimmed line; the channel
// is one the frequency rule can give; bit rates are not negative; parsing
// the same output again changes nothing more.
#include <cstdint>

#include "fuzz/fuzz_util.h"
#include "fuzz/iw_util.h"
#include "internal/stats/iw_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using lumor::fuzz::Contains;
  using lumor::fuzz::IsAsciiSpace;
  const std::string_view text = lumor::fuzz::AsText(data, size);
  const lumor::stats::WiFiDetails before = lumor::fuzz::SentinelDetails();
  lumor::stats::WiFiDetails d = before;
  lumor::stats::parseIwLink(text, d);

  FUZZ_CHECK(d.Noise == before.Noise);
  FUZZ_CHECK(d.SNR == before.SNR);
  if (d.BSSID != before.BSSID) {
    FUZZ_CHECK(Contains(text, "Connected to"));
    FUZZ_CHECK_MSG(lumor::fuzz::HexAndColons(d.BSSID), d.BSSID);
  }
  if (d.SSID != before.SSID) {
    FUZZ_CHECK(Contains(text, "SSID:"));
    FUZZ_CHECK_MSG(!Contains(d.SSID, "\n"), d.SSID);
    if (!d.SSID.empty()) {
      FUZZ_CHECK_MSG(!IsAsciiSpace(d.SSID.front()), d.SSID);
      FUZZ_CHECK_MSG(!IsAsciiSpace(d.SSID.back()), d.SSID);
    }
  }
  if (d.Channel != before.Channel) {
    FUZZ_CHECK(Contains(text, "freq:"));
    FUZZ_CHECK(lumor::fuzz::PossibleChannel(d.Channel));
  }
  if (d.RSSI != before.RSSI) FUZZ_CHECK(Contains(text, "signal:"));
  if (d.TxRate != before.TxRate) {
    FUZZ_CHECK(Contains(text, "tx bitrate:"));
    FUZZ_CHECK(d.TxRate >= 0);
  }
  if (d.RxRate != before.RxRate) {
    FUZZ_CHECK(Contains(text, "rx bitrate:"));
    FUZZ_CHECK(d.RxRate >= 0);
  }

  lumor::stats::WiFiDetails again = d;
  lumor::stats::parseIwLink(text, again);
  FUZZ_CHECK(lumor::fuzz::SameDetails(again, d));
  return 0;
}
