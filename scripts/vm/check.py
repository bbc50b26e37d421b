#!/usr/bin/env python3
"""Checks each VM scenario's report against what the real tools said.

    check.py OUT_DIR [SCENARIO...]

OUT_DIR holds one directory per scenario as scripts/vm/guest.sh leaves it.
With scenario names, only those are checked (each must have run).
The expected values come from the scenario's own records: the last call of
each tool that the command made through the pass-through wrappers (the
second snapshot's), the first call's (the first snapshot's) for the roam and
the disconnect, the neighbour table and resolver file after the command.
Prints each mismatch, one line per scenario, and "N passed, M failed".
"""

import json
import os
import re
import sys
from decimal import Decimal

# The scenarios, in their order, as tests/e2e/scenarios/vm.list declares them.
VM_LIST = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "scenarios", "vm.list"
)


def scenarios(path=VM_LIST):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                names.append(line.split()[0])
    return names



def read(path, default=None):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return default


def calls(d):
    """The wrapped tool calls in order: (tool, args, output, status)."""
    out = []
    base = os.path.join(d, "calls")
    if not os.path.isdir(base):
        return out
    for n in sorted((int(x) for x in os.listdir(base) if x.isdigit())):
        c = os.path.join(base, str(n))
        rc = read(os.path.join(c, "rc"), "").strip()
        out.append(
            (
                read(os.path.join(c, "tool"), "").strip(),
                read(os.path.join(c, "args"), "").strip(),
                read(os.path.join(c, "out"), ""),
                int(rc) if rc.lstrip("-").isdigit() else None,
            )
        )
    return out


def report_of(stdout):
    """The last JSON document on standard output: the report."""
    lines = stdout.split("\n")
    for i in range(len(lines) - 1, -1, -1):
        if lines[i] == "{":
            try:
                return json.loads("\n".join(lines[i:]))
            except ValueError:
                return None
    return None


def channel(mhz):
    if mhz == 2484:
        return 14
    if 2412 <= mhz <= 2472:
        return (mhz - 2407) // 5
    if 5170 <= mhz <= 5825:
        return (mhz - 5000) // 5
    if 5955 <= mhz <= 7115:
        return (mhz - 5950) // 5
    return 0


def first(pattern, text, flags=0):
    m = re.search(pattern, text, flags)
    return m.group(1) if m else None


def wifi_from_iw(link, station):
    """What an associated or unassociated iw link (and a station dump) says."""
    want = {"wifi_ssid": "", "wifi_bssid": "", "wifi_channel": 0, "wifi_noise": 0}
    bssid = first(r"Connected to ([0-9a-f:]{17})", link)
    if bssid:
        want["wifi_bssid"] = bssid
        want["wifi_ssid"] = first(r"(?m)^\s*SSID: (.*)$", link).strip()
        want["wifi_channel"] = channel(int(first(r"freq: (\d+)", link)))
    rssi = first(r"signal:\s*(-?\d+) dBm", station or "") or first(
        r"signal:\s*(-?\d+) dBm", link
    )
    want["wifi_rssi"] = int(rssi) if rssi else None
    for key, label in (("wifi_tx_rate", "tx bitrate"), ("wifi_rx_rate", "rx bitrate")):
        rate = first(label + r":\s*([\d.]+)", station or "") or first(
            label + r":\s*([\d.]+)", link
        )
        want[key] = int(float(rate)) if rate and int(float(rate)) > 0 else None
    return want


def wifi_from_iwconfig(text):
    want = {
        "wifi_ssid": first(r'ESSID:"([^"]+)"', text) or "",
        "wifi_bssid": first(r"Access Point: ([0-9A-Fa-f:]{17})", text) or "",
    }
    ghz = first(r"Frequency[=:]([\d.]+) GHz", text)
    want["wifi_channel"] = channel(int(round(float(ghz) * 1000))) if ghz else 0
    rssi = first(r"Signal level=(-?\d+)", text)
    noise = first(r"Noise level=(-?\d+)", text)
    want["wifi_rssi"] = int(rssi) if rssi else None
    want["wifi_noise"] = int(noise) if noise else 0
    # iwconfig scales the rate: "Bit Rate:1.56 Gb/s" is 1560 Mbit/s; whole
    # Mbit/s, cut toward zero like iw's "87.8 MBit/s".
    m = re.search(r"Bit Rate[=:]([\d.]+) ([kMG])b/s", text)
    scale = {"k": Decimal("0.001"), "M": 1, "G": 1000}
    rate = int(Decimal(m.group(1)) * scale[m.group(2)]) if m else 0
    want["wifi_tx_rate"] = want["wifi_rx_rate"] = rate if rate > 0 else None
    return want


def gateway_mac(arp, address):
    """The gateway's hardware address in /proc/net/arp; an incomplete entry
    (all zeros) is no entry."""
    for line in arp.split("\n")[1:]:
        f = line.split()
        if len(f) >= 4 and f[0] == address:
            return "" if f[3] == "00:00:00:00:00:00" else f[3]
    return ""


def check(d):
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append("%s: got %r, the real tools say %r" % (what, got, want))

    exp = dict(
        line.split("=", 1) for line in read(os.path.join(d, "expect"), "").splitlines() if "=" in line
    )
    if not exp:
        return ["no records (the scenario did not run)"]
    action = exp["action"]
    rc = read(os.path.join(d, "rc"), "").strip()
    expect("exit status", rc, "0")
    rep = report_of(read(os.path.join(d, "stdout"), ""))
    if rep is None:
        return problems + ["no JSON report on standard output"]
    rows = {r["id"]: r for r in rep.get("results", [])}
    expect("number of results", len(rows), 38)

    made = calls(d)
    links = [c for c in made if c[0] == "iw" and c[1] == "dev wlan0 link"]
    stations = [c for c in made if c[0] == "iw" and c[1] == "dev wlan0 station dump"]
    iwconfigs = [c for c in made if c[0] == "iwconfig" and c[1] == "wlan0"]
    pings = [c for c in made if c[0] == "ping"]
    expect("connection_type", rep.get("connection_type"), "wifi")
    expect("connection_iface", rep.get("connection_iface"), "wlan0")

    # The WiFi rows: from the second snapshot's calls.
    if exp["with_iw"] == "1":
        expect("iw link calls", len(links), 2)
        expect("station dump calls", len(stations), 2)
        if len(links) < 2 or len(stations) < 2:
            return problems
        st = stations[-1][2] if stations[-1][3] == 0 else None
        want = wifi_from_iw(links[-1][2], st)
        first_link = links[0][2]
    else:
        expect("iw calls", sum(1 for c in made if c[0] == "iw"), 0)
        expect("iwconfig calls", len(iwconfigs), 2)
        if len(iwconfigs) < 2:
            return problems
        want = wifi_from_iwconfig(iwconfigs[-1][2])
        first_link = None
    for key, value in want.items():
        expect(key, rep.get(key), value)
    if want.get("wifi_rssi") and want.get("wifi_noise"):
        expect("wifi_snr", rep.get("wifi_snr"), want["wifi_rssi"] - want["wifi_noise"])
    else:
        expect("wifi_snr", rep.get("wifi_snr"), None)

    # Roaming and disconnects: the first snapshot's access point against the
    # second's.
    roams = disconnects = 0
    if first_link is not None:
        b1 = first(r"Connected to ([0-9a-f:]{17})", first_link) or ""
        b2 = want["wifi_bssid"]
        roams = int(bool(b1 and b2 and b1 != b2))
        disconnects = int(bool(b1 and not b2))
        if action == "roam":
            expect("first snapshot's access point", b1, exp["ap1"])
            expect("second snapshot's access point", b2, exp["ap2"])
        if action == "disconnect":
            if b1 not in (exp["ap1"], exp["ap2"]):
                problems.append("first snapshot's access point: got %r, want one of the lab's" % b1)
            expect("second snapshot's access point", b2, "")
    expect("wifi_roaming_events", rep.get("wifi_roaming_events"), roams)
    expect("wifi_disconnect_events", rep.get("wifi_disconnect_events"), disconnects)
    expect("row 2.2.1", rows.get("2.2.1", {}).get("value"), str(roams))
    expect("row 2.2.2", rows.get("2.2.2", {}).get("value"), str(disconnects))
    if action == "roam":
        expect("roams", roams, 1)
    if action == "disconnect":
        expect("disconnects", disconnects, 1)

    # The gateway: the route and neighbour table, then the last ping.
    route = read(os.path.join(d, "after", "route"), "")
    gw = first(r"default via (\S+)", route) or ""
    expect("gateway_address", rep.get("gateway_address"), gw)
    expect("gateway (the access points' bridge)", gw, exp["gateway"])
    mac = gateway_mac(read(os.path.join(d, "after", "arp"), ""), gw)
    expect("gateway_mac", rep.get("gateway_mac"), mac)
    if action != "disconnect":
        expect("gateway_mac is the bridge's", mac, read(os.path.join(d, "gateway-mac"), "").strip())
    expect("gateway_arp_changes", rep.get("gateway_arp_changes"), 0)
    expect("ping calls", len(pings), 2)
    if pings:
        out = pings[-1][2]
        loss = first(r"(\d+(?:\.\d+)?)% packet loss", out)
        avg = first(r"rtt min/avg/max/mdev = [\d.]+/([\d.]+)/", out)
        loss = float(loss) if loss else 100.0
        if loss < 100:
            expect("gateway_packet_loss_pct", rep.get("gateway_packet_loss_pct"), loss)
            expect("gateway_latency_ms", rep.get("gateway_latency_ms"), float(avg) if avg else None)
        elif action == "disconnect":
            # No link: the TCP probe cannot reach the gateway either.
            expect("gateway_packet_loss_pct", rep.get("gateway_packet_loss_pct"), 100)
            expect("gateway_latency_ms", rep.get("gateway_latency_ms"), None)
        else:
            # Ping ignored: the TCP probe's refusal counts as reachable.
            expect("gateway_packet_loss_pct", rep.get("gateway_packet_loss_pct"), 0)
            lat = rep.get("gateway_latency_ms")
            if not isinstance(lat, (int, float)) or lat < 0:
                problems.append("gateway_latency_ms: got %r, want the TCP probe's time" % (lat,))
        if action == "none" and exp["with_iw"] == "1" and "ignored" not in d:
            expect("ping loss on a quiet link", loss, 0.0)

    # The resolver and the interface.
    resolv = read(os.path.join(d, "after", "resolv.conf"), "")
    expect("local_dns_resolver", rep.get("local_dns_resolver"), first(r"(?m)^nameserver (\S+)", resolv))
    dns = rep.get("local_dns_resolution_ms")
    if action == "disconnect":
        expect("local_dns_resolution_ms", dns, None)
    elif not isinstance(dns, (int, float)) or dns < 0:
        problems.append("local_dns_resolution_ms: got %r, want a time" % (dns,))
    expect("local_interface_up", rep.get("local_interface_up"), True)
    expect("local_interface_flaps", rep.get("local_interface_flaps"), 0)
    return problems


def main():
    out = sys.argv[1]
    known = scenarios()
    names = sys.argv[2:] or known
    unknown = [n for n in names if n not in known]
    if unknown:
        print("unknown scenario: %s (known: %s)" % (" ".join(unknown), " ".join(known)))
        return 2
    passed = failed = 0
    for name in names:
        d = os.path.join(out, name)
        problems = check(d)
        ms = read(os.path.join(d, "ms"), "?").strip()
        if problems:
            failed += 1
            print("FAIL %s (%s ms)" % (name, ms))
            for p in problems:
                print("     " + p)
        else:
            passed += 1
            print("ok   %s (%s ms)" % (name, ms))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
