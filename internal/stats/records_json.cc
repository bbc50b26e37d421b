/*
 * Renders each record as one JSON object, with its keys in the fixed order of the calls. The
 * overloads nest: a connection or LAN record writes a key, then passes the writer that Key returns
 * to the overload for the part, which adds its object as that key's value. The writer is the only
 * state they share, so each BeginObject needs its EndObject before control returns to the
 * enclosing record.
 */
#include "internal/stats/records_json.h"

namespace lumor::stats {

namespace {

// Tests for exactly zero, so negative figures are still written: an RSSI of -60 gives "rssi":-60,
// while 0 leaves out key and value together.
void IntUnlessZero(base::JsonWriter& w, std::string_view key, Word v) {
  if (v != 0) w.Key(key).Int(v);
}

void StringUnlessEmpty(base::JsonWriter& w, std::string_view key,
                       const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

}  // namespace

void AppendJson(base::JsonWriter& w, const WiFiDetails& d) {
  w.BeginObject();
  StringUnlessEmpty(w, "ssid", d.SSID);
  StringUnlessEmpty(w, "bssid", d.BSSID);
  IntUnlessZero(w, "channel", d.Channel);
  IntUnlessZero(w, "rssi", d.RSSI);
  IntUnlessZero(w, "noise", d.Noise);
  IntUnlessZero(w, "snr", d.SNR);
  IntUnlessZero(w, "txRate", d.TxRate);
  IntUnlessZero(w, "rxRate", d.RxRate);
  w.EndObject();
}

void AppendJson(base::JsonWriter& w, const WiredDetails& d) {
  w.BeginObject();
  IntUnlessZero(w, "linkSpeed", d.LinkSpeedMbps);
  StringUnlessEmpty(w, "duplex", d.Duplex);
  IntUnlessZero(w, "mtu", d.MTU);
  w.EndObject();
}

void AppendJson(base::JsonWriter& w, const ConnectionInfo& c) {
  w.BeginObject();
  w.Key("type").String(c.Type);
  w.Key("interface").String(c.Interface);
  // The optionals decide which details appear, not Type, so whoever fills the record must keep
  // them in step.
  if (c.WiFi) AppendJson(w.Key("wifi"), *c.WiFi);
  if (c.Wired) AppendJson(w.Key("wired"), *c.Wired);
  w.EndObject();
}

void AppendJson(base::JsonWriter& w, const WiFiStability& s) {
  w.BeginObject();
  w.Key("roamingEvents").Int(s.RoamingEvents);
  w.Key("disconnectEvents").Int(s.DisconnectEvents);
  w.EndObject();
}

void AppendJson(base::JsonWriter& w, const GatewayInfo& g) {
  w.BeginObject();
  w.Key("address").String(g.Address);
  w.Key("mac").String(g.MAC);
  // Unmeasured figures are not dropped here: the starting value goes out as -1.
  w.Key("latencyMs").Double(g.LatencyMs);
  w.Key("packetLossPct").Double(g.PacketLossPct);
  w.Key("arpChanges").Int(g.ARPChanges);
  w.EndObject();
}

void AppendJson(base::JsonWriter& w, const LocalConditions& l) {
  w.BeginObject();
  w.Key("dnsResolver").String(l.DNSResolver);
  w.Key("dnsResolutionMs").Double(l.DNSResolutionMs);
  w.Key("interfaceUp").Bool(l.InterfaceUp);
  w.Key("interfaceFlaps").Int(l.InterfaceFlaps);
  w.EndObject();
}

void AppendJson(base::JsonWriter& w, const LANDiagnostics& lan) {
  w.BeginObject();
  // An absent part leaves no key; with all three absent the object is {}.
  if (lan.WiFi) AppendJson(w.Key("wifi"), *lan.WiFi);
  if (lan.Gateway) AppendJson(w.Key("gateway"), *lan.Gateway);
  if (lan.Local) AppendJson(w.Key("local"), *lan.Local);
  w.EndObject();
}

void AppendJson(base::JsonWriter& w, const PowerInfo& p) {
  w.BeginObject();
  w.Key("source").String(p.Source);
  // -1 (no battery read) is not zero and is written.
  if (p.BatteryPct != 0) w.Key("batteryPct").Double(p.BatteryPct);
  // Written only when true, so a missing key stands for false.
  if (p.IsCharging) w.Key("isCharging").Bool(true);
  StringUnlessEmpty(w, "powerProfile", p.PowerProfile);
  w.EndObject();
}

}  // namespace lumor::stats
