// The `iwconfig <if>` parser over any bytes the tool may print.
//
// Properties: a field changes only when its label is in the output (the
// derived SNR never); the network name is the non-empty text between the
// quotes; the access point is hex digits and colons; the channel is one the
// frequency rule can give; the one bit rate sets both rates alike and is
// not negative; a level given as a ratio ("Signal level=39/100") is never
// taken; parsing the same output again changes nothing more.
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_util.h"
#include "fuzz/iw_util.h"
#include "internal/stats/iw_parse.h"

namespace {

// Whether the leftmost "<label>-?digits" in `text` has a "/" right after its
// digits (a ratio); nothing when there is no such level.
std::optional<bool> LeftmostLevelIsRatio(std::string_view text,
                                         std::string_view label) {
  for (std::size_t at = text.find(label); at != std::string_view::npos;
       at = text.find(label, at + 1)) {
    std::size_t i = at + label.size();
    if (i < text.size() && text[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i > digits) return i < text.size() && text[i] == '/';
  }
  return std::nullopt;
}

}  // namespace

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
  const std::optional<bool> signal_ratio =
      LeftmostLevelIsRatio(text, "Signal level=");
  const std::optional<bool> noise_ratio =
      LeftmostLevelIsRatio(text, "Noise level=");
  if (d.RSSI != before.RSSI) FUZZ_CHECK(signal_ratio == false);
  if (d.Noise != before.Noise) FUZZ_CHECK(noise_ratio == false);
  if (signal_ratio != false) FUZZ_CHECK(d.RSSI == before.RSSI);
  if (noise_ratio != false) FUZZ_CHECK(d.Noise == before.Noise);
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
