// The `iwconfig <if>` parser over any bytes the tool may print.
//
// Properties: a field changes only when its label is in the output (the
// derived SNR never); the network name is the non-empty text between the
// quotes; the access point is hex digits and colons; the channel is one the
// frequency rule can give; the one bit rate sets both rates alike and is
// not negative; parsing the same output again changes nothing more.
#include <cstdint>

#include "fuzz/fuzz_util.h"
#include "fuzz/iw_util.h"
#include "internal/stats/iw_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using lumor::fuzz::Contains;
  const std::string_view text = lumor::fuzz::AsText(data, size);
  const lumor::stats::WiFiDetails before = lumor::fuzz::SentinelDetails();
  lumor::stats::WiFiDetails d = before;
  lumor::stats::parseIwconfig(text, d);

  FUZZ_CHECK(d.SNR == before.SNR);
  if (d.SSID != before.SSID) {
    FUZZ_CHECK(Contains(text, "ESSID:\"" + d.SSID + "\""));
    FUZZ_CHECK(!d.SSID.empty() && !Contains(d.SSID, "\""));
  }
  if (d.BSSID != before.BSSID) {
    FUZZ_CHECK(Contains(text, "Access Point:"));
    FUZZ_CHECK_MSG(lumor::fuzz::HexAndColons(d.BSSID), d.BSSID);
  }
  if (d.Channel != before.Channel) {
    FUZZ_CHECK(Contains(text, "Frequency"));
    FUZZ_CHECK(lumor::fuzz::PossibleChannel(d.Channel));
  }
  if (d.RSSI != before.RSSI) FUZZ_CHECK(Contains(text, "Signal level="));
  if (d.Noise != before.Noise) FUZZ_CHECK(Contains(text, "Noise level="));
  FUZZ_CHECK((d.TxRate == before.TxRate) == (d.RxRate == before.RxRate));
  if (d.TxRate != before.TxRate) {
    FUZZ_CHECK(Contains(text, "Bit Rate"));
    FUZZ_CHECK(d.TxRate == d.RxRate && d.TxRate >= 0);
  }

  lumor::stats::WiFiDetails again = d;
  lumor::stats::parseIwconfig(text, again);
  FUZZ_CHECK(lumor::fuzz::SameDetails(again, d));
  return 0;
}
