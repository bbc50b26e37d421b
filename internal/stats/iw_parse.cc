#include "internal/stats/iw_parse.h"

#include <optional>
#include <string>

#include "internal/stats/conversions.h"
#include "internal/stats/pattern.h"
#include "pkg/base/fs.h"

namespace lumor::stats {

namespace {

// Each group of patterns is compiled on the first call that needs it (a
// function-local static: its initialisation is thread-safe) and kept for the
// life of the process.
struct SignalPatterns {
  Pattern rssi{R"(signal:\s*(-?\d+))"};
  Pattern tx{R"(tx bitrate:\s*([\d.]+))"};
  Pattern rx{R"(rx bitrate:\s*([\d.]+))"};
};

struct LinkPatterns {
  Pattern bssid{R"(Connected to\s+([0-9a-fA-F:]+))"};
  // The name is taken from the "SSID:" line itself. Between the colon and
  // the name only blanks of that line are skipped: with "\s*" an empty name
  // ("SSID: " at the end of its line) would capture the next line instead.
  Pattern ssid{R"((?m)^\s*SSID:[\t\f\r ]*(.+)$)"};
  // "freq: 5180.0": the fraction lies outside the group.
  Pattern freq{R"(freq:\s*(\d+))"};
};

struct IwconfigPatterns {
  Pattern ssid{R"re(ESSID:"([^"]+)")re"};
  Pattern bssid{R"(Access Point:\s*([0-9a-fA-F:]+))"};
  Pattern freq{R"(Frequency[=:](\d+\.?\d*)\s*GHz)"};
  // The group takes a "/" right after the digits along: some drivers print
  // their levels as a ratio of their own scale ("Signal level=39/100"),
  // which is no dBm figure.
  Pattern signal{R"(Signal level=(-?\d+/?))"};
  Pattern noise{R"(Noise level=(-?\d+/?))"};
  Pattern rate{R"(Bit Rate[=:](\d+))"};
  // iwconfig prints 1000 Mbit/s and more in Gb/s ("Bit Rate:1.56 Gb/s").
  Pattern gigaRate{R"(Bit Rate[=:](\d+(?:\.\d+)?)\s*Gb/s)"};
};

// A bit rate such as "866.7" as whole Mbit/s, cut toward zero; nothing when
// the captured text is not a number ("." or "1.2.3").
std::optional<Word> bitRate(std::string_view text) {
  if (auto v = parseFloat(text)) return truncToWord(*v);
  return std::nullopt;
}

// A level captured by an iwconfig level pattern, as dBm; nothing for a
// ratio ("39/"), which leaves the field unmeasured.
std::optional<Word> dBmLevel(const Pattern& p, std::string_view output) {
  auto m = p.FirstGroup(output);
  if (!m || m->ends_with('/')) return std::nullopt;
  return clampedWord(*m);
}

// The RSSI and bit-rate rows shared by the link query and the station dump.
void parseSignalAndRates(std::string_view output, WiFiDetails& d) {
  static const SignalPatterns p;
  if (auto m = p.rssi.FirstGroup(output)) d.RSSI = clampedWord(*m);
  if (auto m = p.tx.FirstGroup(output)) {
    if (auto v = bitRate(*m)) d.TxRate = *v;
  }
  if (auto m = p.rx.FirstGroup(output)) {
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
  static const LinkPatterns p;
  if (auto m = p.bssid.FirstGroup(output)) d.BSSID = std::string(*m);
  if (auto m = p.ssid.FirstGroup(output))
    d.SSID = std::string(base::TrimSpace(*m));
  if (auto m = p.freq.FirstGroup(output)) {
    if (auto mhz = parseWord(*m)) d.Channel = channelFromFrequency(*mhz);
  }
  parseSignalAndRates(output, d);
}

void parseIwconfig(std::string_view output, WiFiDetails& d) {
  static const IwconfigPatterns p;
  if (auto m = p.ssid.FirstGroup(output)) d.SSID = std::string(*m);
  if (auto m = p.bssid.FirstGroup(output)) d.BSSID = std::string(*m);
  if (auto m = p.freq.FirstGroup(output)) {
    if (auto ghz = parseFloat(*m))
      d.Channel = channelFromFrequency(truncToWord(*ghz * 1000));
  }
  if (auto v = dBmLevel(p.signal, output)) d.RSSI = *v;
  if (auto v = dBmLevel(p.noise, output)) d.Noise = *v;
  if (auto m = p.gigaRate.FirstGroup(output)) {
    if (auto gbits = parseFloat(*m)) {
      d.TxRate = truncToWord(*gbits * 1000);
      d.RxRate = d.TxRate;
    }
  } else if (auto m = p.rate.FirstGroup(output)) {
    d.TxRate = clampedWord(*m);
    d.RxRate = d.TxRate;
  }
}

void parseIwStation(std::string_view output, WiFiDetails& d) {
  parseSignalAndRates(output, d);
}

}  // namespace lumor::stats
