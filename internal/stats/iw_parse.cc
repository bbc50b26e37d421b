#include "internal/stats/iw_parse.h"

#include <re2/re2.h>

#include <optional>
#include <string>

#include "internal/stats/conversions.h"
#include "pkg/base/fs.h"

namespace lumor::stats {

namespace {

// Group 1 of the leftmost match of `pattern` in `text`, or nothing. The
// pattern is compiled here, on every call, in Latin-1 mode so that it works
// on bytes: "." and "[^\"]" then match any byte, valid UTF-8 or not. All
// patterns are ASCII, so their meaning is the same as in UTF-8 mode.
std::optional<std::string_view> firstGroup(std::string_view text,
                                           const char* pattern) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  RE2 re(pattern, options);
  if (!re.ok()) return std::nullopt;
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(text), re, &group))
    return std::nullopt;
  return std::string_view(group.data(), group.size());
}

// A bit rate such as "866.7" as whole Mbit/s, cut toward zero; nothing when
// the captured text is not a number ("." or "1.2.3").
std::optional<Word> bitRate(std::string_view text) {
  if (auto v = parseFloat(text)) return truncToWord(*v);
  return std::nullopt;
}

// The RSSI and bit-rate rows shared by the link query and the station dump.
void parseSignalAndRates(std::string_view output, WiFiDetails& d) {
  if (auto m = firstGroup(output, R"(signal:\s*(-?\d+))"))
    d.RSSI = clampedWord(*m);
  if (auto m = firstGroup(output, R"(tx bitrate:\s*([\d.]+))")) {
    if (auto v = bitRate(*m)) d.TxRate = *v;
  }
  if (auto m = firstGroup(output, R"(rx bitrate:\s*([\d.]+))")) {
    if (auto v = bitRate(*m)) d.RxRate = *v;
  }
}

}  // namespace

Word channelFromFrequency(Word f) {
  if (f == 2484) return 14;
  if (f >= 2412 && f <= 2472) return (f - 2407) / 5;
  if (f >= 5170 && f <= 5825) return (f - 5000) / 5;
  if (f >= 5955 && f <= 7115) return (f - 5950) / 5;
  return 0;
}

void parseIwLink(std::string_view output, WiFiDetails& d) {
  if (auto m = firstGroup(output, R"(Connected to\s+([0-9a-fA-F:]+))"))
    d.BSSID = std::string(*m);
  // The name is taken from the "SSID:" line itself. Between the colon and
  // the name only blanks of that line are skipped: with "\s*" an empty name
  // ("SSID: " at the end of its line) would capture the next line instead.
  if (auto m = firstGroup(output, R"((?m)^\s*SSID:[\t\f\r ]*(.+)$)")) {
    d.SSID = std::string(base::TrimSpace(*m));
  }
  // "freq: 5180.0": the fraction lies outside the group.
  if (auto m = firstGroup(output, R"(freq:\s*(\d+))")) {
    if (auto mhz = parseWord(*m)) d.Channel = channelFromFrequency(*mhz);
  }
  parseSignalAndRates(output, d);
}

void parseIwconfig(std::string_view output, WiFiDetails& d) {
  if (auto m = firstGroup(output, R"re(ESSID:"([^"]+)")re"))
    d.SSID = std::string(*m);
  if (auto m = firstGroup(output, R"(Access Point:\s*([0-9a-fA-F:]+))")) {
    d.BSSID = std::string(*m);
  }
  if (auto m = firstGroup(output, R"(Frequency[=:](\d+\.?\d*)\s*GHz)")) {
    if (auto ghz = parseFloat(*m))
      d.Channel = channelFromFrequency(truncToWord(*ghz * 1000));
  }
  if (auto m = firstGroup(output, R"(Signal level=(-?\d+))"))
    d.RSSI = clampedWord(*m);
  if (auto m = firstGroup(output, R"(Noise level=(-?\d+))"))
    d.Noise = clampedWord(*m);
  if (auto m = firstGroup(output, R"(Bit Rate[=:](\d+))")) {
    d.TxRate = clampedWord(*m);
    d.RxRate = d.TxRate;
  }
}

void parseIwStation(std::string_view output, WiFiDetails& d) {
  parseSignalAndRates(output, d);
}

}  // namespace lumor::stats
