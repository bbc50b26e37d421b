// Helpers shared by the wireless-tool fuzz targets.
#ifndef LUMOR_FUZZ_IW_UTIL_H_
#define LUMOR_FUZZ_IW_UTIL_H_

#include <string_view>

#include "internal/stats/records.h"

namespace lumor::fuzz {

// Values no parser writes, so that a field left alone can be told apart.
inline stats::WiFiDetails SentinelDetails() {
  stats::WiFiDetails d;
  d.SSID = "\x01untouched";
  d.BSSID = "\x01untouched";
  d.Channel = -7001;
  d.RSSI = -7002;
  d.Noise = -7003;
  d.SNR = -7004;
  d.TxRate = -7005;
  d.RxRate = -7006;
  return d;
}

inline bool SameDetails(const stats::WiFiDetails& a,
                        const stats::WiFiDetails& b) {
  return a.SSID == b.SSID && a.BSSID == b.BSSID && a.Channel == b.Channel &&
         a.RSSI == b.RSSI && a.Noise == b.Noise && a.SNR == b.SNR &&
         a.TxRate == b.TxRate && a.RxRate == b.RxRate;
}

// A hardware address as the tools print it: hex digits and colons.
inline bool HexAndColons(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
               (c >= 'A' && c <= 'F');
    if (!hex && c != ':') return false;
  }
  return true;
}

// Every channel number the frequency rule can give, 0 included.
inline bool PossibleChannel(stats::Word c) { return c >= 0 && c <= 233; }

}  // namespace lumor::fuzz

#endif  // LUMOR_FUZZ_IW_UTIL_H_
