// The artifact map: everything that fills it, in one place. The export of a
// closed record with the connection and LAN exports it merges, then the
// descriptive keys the command adds. Every key is an ArtifactKeys constant.
#include "internal/stats/artifact_keys.h"
#include "internal/stats/stats.h"
#include "pkg/base/format.h"

namespace lumor::stats {

base::ArtifactMap ExportArtifacts(const Stats& s) {
  using K = ArtifactKeys;
  base::ArtifactMap m;
  Put(m, K::kProcessCPUBusy, base::RoundOneDecimal(s.ProcCPU));
  Put(m, K::kProcessMemRSS, s.ProcMemUsed);
  Put(m, K::kSystemCPUBusy, base::RoundOneDecimal(s.SysCPU));
  Put(m, K::kSystemDiskRead, s.SysDiskRead);
  Put(m, K::kSystemDiskWrite, s.SysDiskWrite);
  Put(m, K::kSystemNetRecv, s.SysNetRecv);
  Put(m, K::kSystemNetSent, s.SysNetSent);
  // Without a total there is nothing to take a share of: the percentages are
  // left out rather than reported as 0.
  if (s.SysMemTotal != 0) {
    Put(m, K::kProcessMemPercent,
        base::TwoDecimalPercent(s.ProcMemUsed, s.SysMemTotal));
    Put(m, K::kSystemMemUsed,
        base::TwoDecimalPercent(s.SysMemUsed, s.SysMemTotal));
  }

  // The connection, LAN and power keys are disjoint from each other and from
  // the keys above, so the merge order decides nothing.
  const ConnectionInfo* conn = s.Connection ? &*s.Connection : nullptr;
  for (const auto& [key, value] : ExportArtifacts(conn))
    m.insert_or_assign(key, base::Word{value});
  // The LAN export's entries move over as they are, without a copy.
  const LANDiagnostics* lan = s.LAN ? &*s.LAN : nullptr;
  base::ArtifactMap lan_map = ExportArtifacts(lan);
  m.merge(lan_map);
  // A battery level below 0 (or not a number) means no battery was read.
  if (s.Power && s.Power->BatteryPct >= 0) {
    Put(m, K::kPowerBatteryPct, s.Power->BatteryPct);
  }
  return m;
}

std::map<std::string, Word> ExportArtifacts(const ConnectionInfo* c) {
  std::map<std::string, Word> m;
  if (c == nullptr || c->Type != kConnectionWiFi || !c->WiFi) return m;
  using K = ArtifactKeys;
  auto put = [&m](const ArtifactKey<Word>& key, Word v) {
    m.insert_or_assign(std::string(key.name()), v);
  };
  const WiFiDetails& d = *c->WiFi;
  if (d.RSSI != 0) put(K::kWifiRSSI, d.RSSI);
  if (d.RSSI != 0 && d.Noise != 0) put(K::kWifiSNR, d.SNR);
  if (d.TxRate > 0) put(K::kWifiTxRate, d.TxRate);
  if (d.RxRate > 0) put(K::kWifiRxRate, d.RxRate);
  return m;
}

base::ArtifactMap ExportArtifacts(const LANDiagnostics* lan) {
  using K = ArtifactKeys;
  base::ArtifactMap m;
  if (lan == nullptr) return m;
  if (lan->WiFi) {
    Put(m, K::kWifiRoamingEvents, lan->WiFi->RoamingEvents);
    Put(m, K::kWifiDisconnectEvents, lan->WiFi->DisconnectEvents);
  }
  if (lan->Gateway) {
    if (lan->Gateway->LatencyMs >= 0)
      Put(m, K::kGatewayLatencyMs, lan->Gateway->LatencyMs);
    if (lan->Gateway->PacketLossPct >= 0)
      Put(m, K::kGatewayPacketLossPct, lan->Gateway->PacketLossPct);
    Put(m, K::kGatewayARPChanges, lan->Gateway->ARPChanges);
  }
  if (lan->Local) {
    if (lan->Local->DNSResolutionMs >= 0)
      Put(m, K::kLocalDNSResolutionMs, lan->Local->DNSResolutionMs);
    Put(m, K::kLocalInterfaceFlaps, lan->Local->InterfaceFlaps);
  }
  return m;
}

void AddMapAdditions(const Stats& s, base::ArtifactMap& m) {
  using K = ArtifactKeys;
  if (s.Power) {
    Put(m, K::kPowerSource, s.Power->Source);
    Put(m, K::kPowerProfile, s.Power->PowerProfile);
    Put(m, K::kPowerIsCharging, s.Power->IsCharging);
  }
  if (s.Connection) {
    const ConnectionInfo& c = *s.Connection;
    Put(m, K::kConnectionType, c.Type);
    Put(m, K::kConnectionIface, c.Interface);
    if (c.WiFi) {
      Put(m, K::kWifiSSID, c.WiFi->SSID);
      Put(m, K::kWifiBSSID, c.WiFi->BSSID);
      Put(m, K::kWifiChannel, c.WiFi->Channel);
      Put(m, K::kWifiNoise, c.WiFi->Noise);
    }
    if (c.Wired) {
      Put(m, K::kWiredLinkSpeed, c.Wired->LinkSpeedMbps);
      Put(m, K::kWiredDuplex, c.Wired->Duplex);
      Put(m, K::kWiredMTU, c.Wired->MTU);
    }
  }
  if (s.LAN && s.LAN->Gateway) {
    Put(m, K::kGatewayAddress, s.LAN->Gateway->Address);
    Put(m, K::kGatewayMAC, s.LAN->Gateway->MAC);
  }
  if (s.LAN && s.LAN->Local) {
    Put(m, K::kLocalDNSResolver, s.LAN->Local->DNSResolver);
    Put(m, K::kLocalInterfaceUp, s.LAN->Local->InterfaceUp);
  }
}

}  // namespace lumor::stats
