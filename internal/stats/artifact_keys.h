// The keys of the artifact map, each with the one value type it carries.
//
// The export fills the map through these constants and the command's report
// and checks read it through them, so a misspelt key is an unknown name that
// does not compile, and a value of the wrong type does not compile either:
//
//   Put(m, ArtifactKeys::kWifiTxRate, d.TxRate);          // a Word
//   base::Value v = Lookup(m, ArtifactKeys::kWifiTxRate);  // none if absent
//
// Only ArtifactKeys can make a key.
#ifndef LUMOR_INTERNAL_STATS_ARTIFACT_KEYS_H_
#define LUMOR_INTERNAL_STATS_ARTIFACT_KEYS_H_

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "pkg/base/format.h"
#include "pkg/base/value.h"

namespace lumor::stats {

struct ArtifactKeys;

// A key's text, whatever its value type.
class ArtifactName {
 public:
  constexpr std::string_view name() const { return name_; }

 private:
  template <class T>
  friend class ArtifactKey;
  constexpr explicit ArtifactName(std::string_view name) : name_(name) {}
  std::string_view name_;
};

// A key whose entries always hold a T.
template <class T>
class ArtifactKey : public ArtifactName {
 private:
  friend struct ArtifactKeys;
  constexpr explicit ArtifactKey(std::string_view name) : ArtifactName(name) {}
};

// Every key of the map. The export's keys come first, then those the
// command adds from the closed record's sub-records (AddMapAdditions).
struct ArtifactKeys {
  using Word = base::Word;
  using Text = std::string;

  // The closed record's own figures.
  static constexpr ArtifactKey<double> kProcessCPUBusy{"process_cpu_busy"};
  static constexpr ArtifactKey<std::uint64_t> kProcessMemRSS{"process_mem_rss"};
  static constexpr ArtifactKey<double> kSystemCPUBusy{"system_cpu_busy"};
  static constexpr ArtifactKey<std::uint64_t> kSystemDiskRead{
      "system_disk_read"};
  static constexpr ArtifactKey<std::uint64_t> kSystemDiskWrite{
      "system_disk_write"};
  static constexpr ArtifactKey<std::uint64_t> kSystemNetRecv{"system_net_recv"};
  static constexpr ArtifactKey<std::uint64_t> kSystemNetSent{"system_net_sent"};
  static constexpr ArtifactKey<double> kProcessMemPercent{
      "process_mem_percent"};
  static constexpr ArtifactKey<double> kSystemMemUsed{"system_mem_used"};

  // The WiFi signal and rates of the connection.
  static constexpr ArtifactKey<Word> kWifiRSSI{"wifi_rssi"};
  static constexpr ArtifactKey<Word> kWifiSNR{"wifi_snr"};
  static constexpr ArtifactKey<Word> kWifiTxRate{"wifi_tx_rate"};
  static constexpr ArtifactKey<Word> kWifiRxRate{"wifi_rx_rate"};

  // The LAN diagnostics' figures and counts.
  static constexpr ArtifactKey<Word> kWifiRoamingEvents{"wifi_roaming_events"};
  static constexpr ArtifactKey<Word> kWifiDisconnectEvents{
      "wifi_disconnect_events"};
  static constexpr ArtifactKey<double> kGatewayLatencyMs{"gateway_latency_ms"};
  static constexpr ArtifactKey<double> kGatewayPacketLossPct{
      "gateway_packet_loss_pct"};
  static constexpr ArtifactKey<Word> kGatewayARPChanges{"gateway_arp_changes"};
  static constexpr ArtifactKey<double> kLocalDNSResolutionMs{
      "local_dns_resolution_ms"};
  static constexpr ArtifactKey<Word> kLocalInterfaceFlaps{
      "local_interface_flaps"};

  // The battery level, when a battery gave one.
  static constexpr ArtifactKey<double> kPowerBatteryPct{"power_battery_pct"};

  // The descriptive keys the command adds after the export.
  static constexpr ArtifactKey<Text> kPowerSource{"power_source"};
  static constexpr ArtifactKey<Text> kPowerProfile{"power_profile"};
  static constexpr ArtifactKey<bool> kPowerIsCharging{"power_is_charging"};
  static constexpr ArtifactKey<Text> kConnectionType{"connection_type"};
  static constexpr ArtifactKey<Text> kConnectionIface{"connection_iface"};
  static constexpr ArtifactKey<Text> kWifiSSID{"wifi_ssid"};
  static constexpr ArtifactKey<Text> kWifiBSSID{"wifi_bssid"};
  static constexpr ArtifactKey<Word> kWifiChannel{"wifi_channel"};
  static constexpr ArtifactKey<Word> kWifiNoise{"wifi_noise"};
  static constexpr ArtifactKey<Word> kWiredLinkSpeed{"wired_link_speed"};
  static constexpr ArtifactKey<Text> kWiredDuplex{"wired_duplex"};
  static constexpr ArtifactKey<Word> kWiredMTU{"wired_mtu"};
  static constexpr ArtifactKey<Text> kGatewayAddress{"gateway_address"};
  static constexpr ArtifactKey<Text> kGatewayMAC{"gateway_mac"};
  static constexpr ArtifactKey<Text> kLocalDNSResolver{"local_dns_resolver"};
  static constexpr ArtifactKey<bool> kLocalInterfaceUp{"local_interface_up"};
};

// Stores `value` under `key`, replacing what was there. The value must be
// of the key's type already: no conversion (a double into a word key, an
// int into a 64-bit one) is made silently.
template <class T, class V>
requires std::same_as<std::remove_cvref_t<V>, T>
void Put(base::ArtifactMap& m, const ArtifactKey<T>& key, V&& value) {
  // One search by the key's text; a new entry's key and value are built in
  // its node.
  const auto it = m.lower_bound(key.name());
  if (it != m.end() && it->first == key.name()) {
    it->second.template emplace<T>(std::forward<V>(value));
    return;
  }
  m.emplace_hint(
      it, std::piecewise_construct, std::forward_as_tuple(key.name()),
      std::forward_as_tuple(std::in_place_type<T>, std::forward<V>(value)));
}

// The entry under `key`, or no value when the key is absent.
inline base::Value Lookup(const base::ArtifactMap& m, const ArtifactName& key) {
  return base::Lookup(m, key.name());
}

// The entry under `key` itself, or a value that is none when the key is
// absent: for a reader that only looks at it, without a copy.
inline const base::Value& Entry(const base::ArtifactMap& m,
                                const ArtifactName& key) {
  static constexpr base::Value kNone;
  auto it = m.find(key.name());
  return it == m.end() ? kNone : it->second;
}

// The entries under `keys`, which are in ascending order, found in one pass
// over the map: found[i] is the entry under keys[i], or null when absent.
// For a reader of many entries, where a search for each would compare keys
// several times as often.
inline void FindAscending(const base::ArtifactMap& m,
                          std::span<const std::string_view> keys,
                          std::span<const base::Value*> found) {
  auto it = m.begin();
  for (size_t i = 0; i < keys.size(); ++i) {
    int order = 1;
    while (it != m.end() && (order = it->first.compare(keys[i])) < 0) ++it;
    found[i] = order == 0 ? &it->second : nullptr;
  }
}

// The entry under `key` when it holds the key's type, else `fallback`.
template <class T>
T ValueOr(const base::ArtifactMap& m, const ArtifactKey<T>& key, T fallback) {
  auto it = m.find(key.name());
  if (it == m.end()) return fallback;
  const T* v = std::get_if<T>(&it->second);
  return v == nullptr ? fallback : *v;
}

// The default text of the entry under `key` (base::DefaultText); empty, not
// "<nil>", when the key is absent.
inline std::string EntryText(const base::ArtifactMap& m,
                             const ArtifactName& key) {
  auto it = m.find(key.name());
  return it == m.end() ? std::string() : base::DefaultText(it->second);
}

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_ARTIFACT_KEYS_H_
