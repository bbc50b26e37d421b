// Everything the self-test does after its second snapshot: the export to an
// artifact map, the map additions, the report, the 38 checks, the table and
// summary, and the JSON encoding of the report (metricstest::Render), over a
// record as a WiFi laptop on battery gives it.
#include <benchmark/benchmark.h>

#include <chrono>

#include "cmd/metricstest/run.h"
#include "internal/stats/records.h"

namespace lumor::metricstest {
namespace {

stats::Stats LaptopRecord() {
  stats::Stats s;
  s.Created = stats::Timestamp::Now();
  s.Duration = std::chrono::milliseconds(503);
  s.ProcGoroutines = 3;
  s.ProcObjects = 412;
  s.ProcCPU = 1.8412;
  s.ProcMemUsed = 1314816;
  s.ProcUptime = std::chrono::milliseconds(561);
  s.SysCPU = 7.3333;
  s.SysDiskRead = 0;
  s.SysDiskWrite = 48128;
  s.SysMemTotal = 8230563840;
  s.SysMemUsed = 2894209024;
  s.SysNetRecv = 21344;
  s.SysNetSent = 8720;

  stats::ConnectionInfo& c = s.Connection.emplace();
  c.Type = stats::kConnectionWiFi;
  c.Interface = "wlan0";
  stats::WiFiDetails& w = c.WiFi.emplace();
  w.SSID = "HomeNet-5G";
  w.BSSID = "3c:84:6a:12:ab:cd";
  w.Channel = 36;
  w.RSSI = -54;
  w.TxRate = 866;
  w.RxRate = 650;

  stats::LANDiagnostics& lan = s.LAN.emplace();
  lan.WiFi.emplace();
  stats::GatewayInfo& g = lan.Gateway.emplace();
  g.Address = "10.213.7.1";
  g.MAC = "02:4c:41:42:07:01";
  g.LatencyMs = 0.061;
  g.PacketLossPct = 0;
  stats::LocalConditions& l = lan.Local.emplace();
  l.DNSResolver = "10.213.7.1";
  l.DNSResolutionMs = 0.412;
  l.InterfaceUp = true;

  stats::PowerInfo& p = s.Power.emplace();
  p.Source = "battery";
  p.BatteryPct = 55;
  p.IsCharging = false;
  p.PowerProfile = "power-saver";
  return s;
}

void BM_Render(benchmark::State& state) {
  const stats::Stats s = LaptopRecord();
  const auto t = std::chrono::system_clock::now();
  const auto now = [t] { return t; };
  size_t bytes = 0;
  for (auto _ : state) {
    Output out = Render(s, "lab-device", now);
    bytes = out.json ? out.json->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  if (bytes == 0) state.SkipWithError("the report could not be encoded");
  state.SetLabel(std::to_string(bytes) + " bytes of JSON");
}
BENCHMARK(BM_Render);

}  // namespace
}  // namespace lumor::metricstest
