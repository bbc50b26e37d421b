// The `iw dev <if> station dump` parser over any bytes the tool may print.
//
// Properties: only the signal and the two bit rates change, and they come
// out as the link parser reads the same rows; applied on top of a link
// reading, the dump keeps the link's access point, name and channel.
#include <cstdint>

#include "fuzz/fuzz_util.h"
#include "fuzz/iw_util.h"
#include "internal/stats/iw_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text = lumor::fuzz::AsText(data, size);
  const lumor::stats::WiFiDetails before = lumor::fuzz::SentinelDetails();
  lumor::stats::WiFiDetails station = before;
  lumor::stats::parseIwStation(text, station);

  FUZZ_CHECK(station.SSID == before.SSID);
  FUZZ_CHECK(station.BSSID == before.BSSID);
  FUZZ_CHECK(station.Channel == before.Channel);
  FUZZ_CHECK(station.Noise == before.Noise);
  FUZZ_CHECK(station.SNR == before.SNR);
  if (station.TxRate != before.TxRate) FUZZ_CHECK(station.TxRate >= 0);
  if (station.RxRate != before.RxRate) FUZZ_CHECK(station.RxRate >= 0);

  lumor::stats::WiFiDetails link = before;
  lumor::stats::parseIwLink(text, link);
  FUZZ_CHECK(station.RSSI == link.RSSI);
  FUZZ_CHECK(station.TxRate == link.TxRate);
  FUZZ_CHECK(station.RxRate == link.RxRate);

  lumor::stats::WiFiDetails on_top = link;
  lumor::stats::parseIwStation(text, on_top);
  FUZZ_CHECK(lumor::fuzz::SameDetails(on_top, link));
  return 0;
}
