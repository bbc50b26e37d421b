// Parsers for the output of the wireless tools, and the rule that turns a
// frequency into a channel number.
//
// Each parser fills fields of a WiFiDetails in place. A field is written only
// when its pattern matches (and, where noted, its number converts); every
// other field keeps the value it had, so the station dump can be applied on
// top of the link query. Each pattern is compiled once, on the first call that
// uses it, applied once to the whole output, and the leftmost match's first
// group is used. The
// patterns match bytes, not UTF-8 characters: a network name with bytes that
// are not valid UTF-8 is still captured whole.
//
// Pure functions: any byte string (binary garbage, invalid UTF-8, megabytes
// of output) gives a defined result.
//
// Not part of the package's interface.
#ifndef LUMOR_INTERNAL_STATS_IW_PARSE_H_
#define LUMOR_INTERNAL_STATS_IW_PARSE_H_

#include <string_view>

#include "internal/stats/records.h"

namespace lumor::stats {

// `iw dev <if> link`:
//   Connected to aa:bb:cc:dd:ee:ff (on wlan0)      -> BSSID
//   \tSSID: HomeNet                                 -> SSID (trimmed)
//   \tfreq: 5180.0                                  -> Channel (whole MHz)
//   \tsignal: -52 dBm                               -> RSSI
//   \trx bitrate: 390.0 MBit/s ...                  -> RxRate (whole Mbit/s)
//   \ttx bitrate: 866.7 MBit/s ...                  -> TxRate
// RSSI is stored whatever its size (saturated at the word's limits); a
// frequency that does not fit a word leaves Channel alone; a bit rate that
// is not a number (".") leaves its field alone.
void parseIwLink(std::string_view output, WiFiDetails& d);

// `iwconfig <if>`:
//   ESSID:"HomeNet"                                 -> SSID (as captured)
//   Access Point: AA:BB:CC:DD:EE:FF                 -> BSSID
//   Frequency:2.437 GHz / Frequency=5.18 GHz        -> Channel
//   Signal level=-60 dBm, Noise level=-95 dBm       -> RSSI, Noise
//   Bit Rate=72.2 Mb/s                              -> TxRate and RxRate (72)
// "ESSID:off/any" and "Access Point: Not-Associated" do not match and leave
// SSID and BSSID alone. A level given as a ratio of the driver's scale
// ("Signal level=39/100", "Noise level=0/100") is no dBm figure and leaves
// its field alone, as a level that does not match does.
void parseIwconfig(std::string_view output, WiFiDetails& d);

// `iw dev <if> station dump`: the RSSI, TxRate and RxRate rows of
// parseIwLink; with several stations the first one's values win.
void parseIwStation(std::string_view output, WiFiDetails& d);

// The channel of a frequency in whole MHz: 2484 -> 14; 2412..2472 ->
// (f-2407)/5; 5170..5825 -> (f-5000)/5; 5955..7115 -> (f-5950)/5; any other
// frequency -> 0.
Word channelFromFrequency(Word mhz);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_IW_PARSE_H_
