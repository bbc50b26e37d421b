#!/usr/bin/python3
"""Feeds the lab's reports (a wired, a WiFi and a no-network device, and a
run that failed) through metricstest-prom, directly and with --run through a
stand-in command, and checks the result with `promtool check metrics`
(Debian package prometheus) and by reading the samples back.

    metricstest_prom_test.py ADAPTER SOURCE_ROOT

Without promtool the other checks still run; the test then exits 77, which
CTest reports as skipped.
"""

import calendar
import collections
import glob
import json
import os
import re
import shlex
import signal
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

ADAPTER = None
ROOT = None
# scripts/prometheus-tools.sh unpacks promtool into build/prometheus and the
# test is given its path in PROMTOOL; else the one on PATH.
PROMTOOL = os.environ.get("PROMTOOL")
if not (PROMTOOL and os.access(PROMTOOL, os.X_OK)):
    PROMTOOL = shutil.which("promtool")

SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$")
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\.)*)"(,|$)')
UNESCAPE = re.compile(r"\\(.)")
HELP = {}
TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata")



def parse(text):
    """The samples of an exposition text: (name, labels, value) in order."""
    samples = []
    for line in text.split("\n")[:-1]:
        if line.startswith("# HELP "):
            name, _, text = line[len("# HELP ") :].partition(" ")
            HELP[name] = text
        if line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        assert m, "not a sample line: %r" % line
        labels = collections.OrderedDict()
        body, at = m.group(2) or "", 0
        while at < len(body):
            l = LABEL.match(body, at)
            assert l, "bad labels at %d: %r" % (at, body)
            value = UNESCAPE.sub(
                lambda e: {"n": "\n", "\\": "\\", '"': '"'}[e.group(1)], l.group(2)
            )
            labels[l.group(1)] = value
            at = l.end()
        samples.append((m.group(1), labels, float(m.group(3))))
    return samples


def run_adapter(data, *args):
    return subprocess.run(
        [ADAPTER, *args],
        input=data,
        capture_output=True,
        timeout=60,
    )


def last_document(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return json.loads(text[text.index("\n{\n") + 1 :] if not text.startswith("{\n") else text)


def lab_reports():
    paths = sorted(glob.glob(os.path.join(ROOT, "tests/e2e/testdata/*/stdout")))
    paths += sorted(glob.glob(os.path.join(ROOT, "tests/schema/testdata/*.json")))
    paths += sorted(glob.glob(os.path.join(ROOT, "tests/schema/testdata/stdout_*.txt")))
    paths += [os.path.join(TESTDATA, d + ".stdout") for d in ("wired", "wifi", "no-network")]
    return paths


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def by_name(samples):
    out = collections.defaultdict(list)
    for name, labels, value in samples:
        out[name].append((dict(labels), value))
    return out


# The series every successful run writes whatever its checks found, besides
# the gauges: the same names and labels on the wired, the WiFi and the
# no-network device.
RUN_SERIES = [
    ("metricstest_last_run_success", ()),
    ("metricstest_last_run_timestamp_seconds", ()),
    ("metricstest_last_success_timestamp_seconds", ()),
]
ROW_IDS = (
    "1.1a 1.1b 1.2a 1.2b 1.3a 1.3b 1.3c 1.4a 1.4b 1.5a 1.5b 1.6a 1.6b 1.6c 1.xa 1.xb "
    "2.1.0 2.1.1 2.1.2 2.1.3 2.1.4 2.1.5 2.1.6a 2.1.6b 2.1.7 2.1.8 2.1.9 2.2.1 2.2.2 "
    "2.3.1 2.3.2 2.3.3 2.3.4 2.3.x 2.4.2a 2.4.2b 2.4.3a 2.4.3b"
).split()
STABLE_SERIES = (
    RUN_SERIES
    + [("metricstest_check_failing", (("id", i),)) for i in ROW_IDS]
    + [("metricstest_checks_by_status", (("status", s),)) for s in ("OK", "PARTIAL", "MISSING", "N/A", "ERROR")]
    + [("metricstest_checks_ok", ()), ("metricstest_checks_counted", ()), ("metricstest_info", None)]
)

# The gauges of each lab device (all 31 exist somewhere), with the value
# each must have in base units: the report's figures converted (ms to
# seconds, percent to ratios, bits to bytes, Mbit/s to bytes per second).
# A row that is not OK gives no sample: the no-network device has no
# gateway round trip, loss or DNS time and no wired figures (its link
# speed, duplex and MTU rows are PARTIAL: 0 and "unknown" are no
# measurement), the WiFi one no SNR (its row is MISSING), the wired one no
# WiFi figures (N/A). (report member, factor) or a fixed value.
COMMON = {
    "metricstest_system_cpu_usage_ratio": ("system_cpu_busy", 0.01),
    "metricstest_process_cpu_usage_ratio": ("process_cpu_busy", 0.01),
    "metricstest_process_memory_bytes": ("process_mem_rss", 1),
    "metricstest_system_memory_total_bytes": ("system_mem_total_bytes", 1),
    "metricstest_system_memory_used_ratio": ("system_mem_used_pct", 0.01),
    "metricstest_system_memory_used_bytes": ("system_mem_used_bytes", 1),
    "metricstest_network_receive_bytes_per_second": ("system_net_recv", 1 / 8),
    "metricstest_network_transmit_bytes_per_second": ("system_net_sent", 1 / 8),
    "metricstest_disk_read_bytes_per_second": ("system_disk_read", 1),
    "metricstest_disk_written_bytes_per_second": ("system_disk_write", 1),
    "metricstest_process_tasks": ("proc_goroutines", 1),
    "metricstest_process_heap_objects": ("proc_objects", 1),
    "metricstest_gateway_arp_changes": ("gateway_arp_changes", 1),
    "metricstest_interface_flaps": ("local_interface_flaps", 1),
}
LINKED = {
    "metricstest_gateway_rtt_seconds": ("gateway_latency_ms", 0.001),
    "metricstest_gateway_packet_loss_ratio": ("gateway_packet_loss_pct", 0.01),
    "metricstest_dns_resolution_seconds": ("local_dns_resolution_ms", 0.001),
    "metricstest_interface_up": 1,
}
GAUGES_BY_DEVICE = {
    "wired": dict(
        COMMON,
        **LINKED,
        metricstest_power_on_battery=0,
        metricstest_battery_charge_ratio=("power_battery_pct", 0.01),
        metricstest_wired_link_speed_bytes_per_second=("wired_link_speed", 125000),
        metricstest_wired_full_duplex=1,
        metricstest_wired_mtu_bytes=("wired_mtu", 1),
    ),
    "wifi": dict(
        COMMON,
        **LINKED,
        metricstest_power_on_battery=1,
        metricstest_battery_charge_ratio=("power_battery_pct", 0.01),
        metricstest_wifi_channel=("wifi_channel", 1),
        metricstest_wifi_signal_dbm=("wifi_rssi", 1),
        metricstest_wifi_tx_rate_bytes_per_second=("wifi_tx_rate", 125000),
        metricstest_wifi_rx_rate_bytes_per_second=("wifi_rx_rate", 125000),
        metricstest_wifi_roaming_events=("wifi_roaming_events", 1),
        metricstest_wifi_disconnect_events=("wifi_disconnect_events", 1),
    ),
    "no-network": dict(COMMON, metricstest_power_on_battery=0, metricstest_interface_up=0),
}
GAUGE_NAMES = {
    "metricstest_wifi_snr_db", "metricstest_process_memory_ratio",
}.union(*GAUGES_BY_DEVICE.values())


def stand_in(directory, stdout_path, status, sleep=0):
    """A stand-in for the self-test for --run: prints a stored standard
    output and a table line on standard error, exits with `status`; answers
    --version as the command does."""
    path = os.path.join(directory, "metricstest")
    with open(path, "w") as f:
        f.write(
            "#!/bin/sh\n"
            'if [ "$1" = --version ]; then\n'
            "  printf 'metricstest 1.2.3\\nbuild abc123def456\\nplatform linux/arm\\n'; exit 0\n"
            "fi\n"
            "echo \"$$\" >%s/pid\n"
            "sleep %s\n"
            "cat %s\n"
            "echo 'the table' >&2\n"
            "exit %d\n" % (shlex.quote(directory), sleep, shlex.quote(stdout_path), status)
        )
    os.chmod(path, 0o755)
    return path


class AdapterTest(unittest.TestCase):
    def promtool_accepts(self, text):
        if PROMTOOL is None:
            return
        check = subprocess.run(
            [PROMTOOL, "check", "metrics"],
            input=text.encode("utf-8"),
            capture_output=True,
            timeout=60,
        )
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout + check.stderr, b"")

    def convert(self, report_bytes, *args):
        run = run_adapter(report_bytes, *args)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, b"")
        text = run.stdout.decode("utf-8")
        self.promtool_accepts(text)
        return text

    def test_lab_reports(self):
        paths = lab_reports()
        self.assertGreaterEqual(len(paths), 6, "the lab's reports are missing")
        for path in paths:
            with self.subTest(path=os.path.relpath(path, ROOT)):
                report = last_document(path)
                with open(path, "rb") as f:
                    names = by_name(parse(self.convert(f.read())))
                when = calendar.timegm(time.strptime(report["time"], "%Y-%m-%dT%H:%M:%SZ"))
                self.assertEqual(names["metricstest_last_run_success"], [({}, 1)])
                self.assertEqual(names["metricstest_last_run_timestamp_seconds"], [({}, when)])
                self.assertEqual(names["metricstest_last_success_timestamp_seconds"], [({}, when)])
                self.assertEqual(
                    names["metricstest_check_failing"],
                    [
                        ({"id": r["id"]}, 1 if r["status"] in ("PARTIAL", "MISSING", "ERROR") else 0)
                        for r in report["results"]
                    ],
                )
                counts = collections.Counter(r["status"] for r in report["results"])
                self.assertEqual(
                    {l["status"]: v for l, v in names["metricstest_checks_by_status"]},
                    {s: counts.get(s, 0) for s in ("OK", "PARTIAL", "MISSING", "N/A", "ERROR")},
                )
                # The summary line's figures: from the run's own standard
                # error where the lab kept it.
                stderr = os.path.join(os.path.dirname(path), "stderr")
                if os.path.basename(path) == "stdout" and os.path.exists(stderr):
                    with open(stderr, encoding="utf-8") as f:
                        summary = re.search(r"\n\n(\d+)/(\d+) on ", f.read())
                    ok, counted = int(summary.group(1)), int(summary.group(2))
                else:
                    ok = counts["OK"]
                    counted = 38 - counts["N/A"]
                self.assertEqual(names["metricstest_checks_ok"], [({}, ok)])
                self.assertEqual(names["metricstest_checks_counted"], [({}, counted)])
                self.assertEqual(
                    names["metricstest_info"],
                    [({k: report[k] for k in ("os", "arch", "connection_type", "connection_iface")}, 1)],
                )
                # No gauge for a row that is not OK.
                status = {r["id"]: r["status"] for r in report["results"]}
                for name in set(names) & GAUGE_NAMES:
                    row = re.search(r"Row (\S+)\.$", HELP[name]).group(1)
                    self.assertEqual(status[row], "OK", name)

    def test_gauges_and_the_stable_series_of_each_device(self):
        first = None
        for device, gauges in GAUGES_BY_DEVICE.items():
            with self.subTest(device):
                path = os.path.join(TESTDATA, device + ".stdout")
                report = last_document(path)
                with open(path, "rb") as f:
                    samples = parse(self.convert(f.read()))
                series = [(n, tuple(l.items())) for n, l, _ in samples if n not in GAUGE_NAMES]
                # The same series, names and labels, in the same order, on
                # every device (metricstest_info's label values aside).
                shape = [(n, None if n == "metricstest_info" else l) for n, l in series]
                self.assertEqual(shape, STABLE_SERIES)
                got = {n: v for n, l, v in samples if n in GAUGE_NAMES}
                self.assertEqual(sorted(got), sorted(gauges))
                for name, want in gauges.items():
                    if isinstance(want, tuple):
                        want = report[want[0]] * want[1]
                    self.assertAlmostEqual(got[name], want, delta=abs(want) * 1e-9, msg=name)
                first = first or shape
                self.assertEqual(shape, first)

    def test_ssid_only_when_asked(self):
        with open(os.path.join(TESTDATA, "wifi.stdout"), "rb") as f:
            data = f.read()
        for args, want in (((), None), (("--ssid-label",), "HomeNet-5G")):
            with self.subTest(args=args):
                text = self.convert(data, *args)
                info = by_name(parse(text))["metricstest_info"]
                self.assertEqual(info[0][0].get("wifi_ssid"), want)
                self.assertNotIn("HomeNet", text.replace('wifi_ssid="HomeNet-5G"', ""))
                self.assertNotIn("aa:bb", text)

    def test_hostile_texts_stay_inside_their_labels(self):
        report = last_document(os.path.join(ROOT, "tests/schema/testdata/stdout_wifi.txt"))
        ssid = 'a "quoted" \\ back\\slash\nnew line\r\ttab } ,x="y" \u2028 \u00e9 \x01'
        report["wifi_ssid"] = ssid
        report["hostname"] = 'host\\"\n'
        report["results"][17]["metric"] = 'WiFi "SSID"\n# TYPE x counter'
        # A lone surrogate, which a JSON escape can carry but UTF-8 cannot.
        data = json.dumps(report).replace("\\u00e9", "\\ud800").encode("ascii")
        report["connection_iface"] = 'wl"an\\0\n'
        report["results"][17]["id"] = '2.1.1"} 7\n#'
        data = json.dumps(report).replace("\\u00e9", "\\ud800").encode("ascii")
        text = self.convert(data, "--ssid-label")
        # Nothing broke out of its label: every line is a comment or a sample.
        samples = parse(text)
        info = [l for n, l, _ in samples if n == "metricstest_info"]
        self.assertEqual(info[0]["wifi_ssid"], ssid.replace("\u00e9", "\ufffd"))
        self.assertEqual(info[0]["connection_iface"], 'wl"an\\0\n')
        self.assertNotIn("hostname", text)
        # The row's prose name is in no label.
        self.assertNotIn("TYPE x counter", text)
        rows = [l for n, l, _ in samples if n == "metricstest_check_failing"]
        self.assertEqual(rows[17]["id"], '2.1.1"} 7\n#')
        self.assertEqual(len(rows), 38)

    def test_input_without_a_report(self):
        with open(os.path.join(ROOT, "tests/schema/testdata/stdout_wifi.txt"), "rb") as f:
            stdout = f.read()
        log_lines = stdout[: stdout.index(b"\n{\n") + 1]
        cases = {
            "empty": b"",
            "log records only": log_lines,
            "cut short": stdout[: len(stdout) // 2],
            "not a report": b'{"results": 5}\n',
            "not JSON": b"\x00\xff garbage\n",
            "over the size limit": b" " * (16 << 20) + stdout,
        }
        for name, data in cases.items():
            with self.subTest(name):
                run = run_adapter(data)
                self.assertEqual(run.returncode, 1)
                self.assertRegex(run.stderr.decode(), r"^metricstest-prom: ")
                text = run.stdout.decode("utf-8")
                got = [(n, dict(l), v) for n, l, v in parse(text)]
                self.assertEqual([g[:2] for g in got], [
                    ("metricstest_last_run_success", {}),
                    ("metricstest_last_run_timestamp_seconds", {}),
                ])
                self.assertEqual(got[0][2], 0)
                self.assertLessEqual(abs(got[1][2] - time.time()), 60)
                self.promtool_accepts(text)

    def test_output_file_is_replaced_atomically(self):
        with open(lab_reports()[0], "rb") as f:
            data = f.read()
        expected = run_adapter(data).stdout
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "metricstest.prom")
            elsewhere = os.path.join(directory, "elsewhere")
            with open(elsewhere, "w") as f:
                f.write("untouched\n")
            # A link planted where the file goes is replaced, not followed.
            os.symlink(elsewhere, target)
            run = run_adapter(data, "--output", target)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, b"")
            self.assertFalse(os.path.islink(target))
            with open(target, "rb") as f:
                self.assertEqual(f.read(), expected)
            self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o644)
            with open(elsewhere) as f:
                self.assertEqual(f.read(), "untouched\n")
            # A failed run replaces the old result too.
            run = run_adapter(b"", "--output", target)
            self.assertEqual(run.returncode, 1)
            with open(target, "rb") as f:
                self.assertIn(b"\nmetricstest_last_run_success 0\n", f.read())
            self.assertEqual(sorted(os.listdir(directory)), ["elsewhere", "metricstest.prom"])

        run = run_adapter(data, "--output", "/nonexistent-dir/metricstest.prom")
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"/nonexistent-dir/metricstest.prom", run.stderr)


def live_in_group(group):
    """The processes of a process group that are still running (a zombie
    waiting for the machine's init to reap it has ended)."""
    live = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            live.append(int(entry))
    return live


class RunTest(unittest.TestCase):
    """--run: the adapter runs the self-test (here a stand-in) itself."""

    def setUp(self):
        self.directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.directory)
        self.output = os.path.join(self.directory, "metricstest.prom")

    def run_with(self, stdout_path, status, *extra, sleep=0, timeout=60):
        command = stand_in(self.directory, stdout_path, status, sleep)
        return subprocess.run(
            [ADAPTER, "--output", self.output, *extra, "--run", command],
            capture_output=True,
            timeout=timeout,
        )

    def samples(self):
        with open(self.output, encoding="utf-8") as f:
            text = f.read()
        AdapterTest.promtool_accepts(self, text)
        return {(n, tuple(l.items())): v for n, l, v in parse(text)}

    def test_a_run_then_a_failed_one_keeps_the_last_success(self):
        wifi = os.path.join(TESTDATA, "wifi.stdout")
        when = calendar.timegm(time.strptime(last_document(wifi)["time"], "%Y-%m-%dT%H:%M:%SZ"))
        run = self.run_with(wifi, 0)
        self.assertEqual(run.returncode, 0, run.stderr)
        # The table passes through to the journal.
        self.assertEqual(run.stderr, b"the table\n")
        got = self.samples()
        build = ("metricstest_build_info", (("version", "1.2.3"), ("build", "abc123def456"), ("arch", "arm")))
        self.assertEqual(got[build], 1)
        self.assertEqual(got[("metricstest_last_run_success", ())], 1)
        self.assertEqual(got[("metricstest_last_success_timestamp_seconds", ())], when)
        self.assertGreater(got[("metricstest_run_duration_seconds", ())], 0)
        self.assertIn(("metricstest_check_failing", (("id", "2.1.5"),)), got)

        # The failed run: the command's own failure (no report, exit status
        # 2, as with an invalid environment), then a report with a status
        # other than 0, then a command that cannot be started.
        failed = os.path.join(TESTDATA, "failed.stdout")
        cases = (
            ("no report", lambda: self.run_with(failed, 2)),
            ("a report, exit status 3", lambda: self.run_with(wifi, 3)),
            ("no such command", lambda: subprocess.run(
                [ADAPTER, "--output", self.output, "--run", "/nonexistent/metricstest"],
                capture_output=True, timeout=60)),
        )
        for name, start in cases:
            with self.subTest(name):
                before = time.time()
                run = start()
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertRegex(run.stderr.decode(), r"(?m)^metricstest-prom: ")
                got = self.samples()
                self.assertEqual(got[("metricstest_last_run_success", ())], 0)
                self.assertEqual(got[("metricstest_last_success_timestamp_seconds", ())], when)
                ran = got[("metricstest_last_run_timestamp_seconds", ())]
                self.assertTrue(int(before) <= ran <= time.time() + 1, ran)
                # No check row or figure of a run that failed.
                self.assertFalse([k for k in got if k[0].startswith("metricstest_check")], got)
                self.assertNotIn(("metricstest_gateway_rtt_seconds", ()), got)

    def test_a_command_that_hangs_is_stopped(self):
        # The stand-in sleeps in a child of its own; the whole process group
        # goes when the timeout ends the run.
        started = time.monotonic()
        run = self.run_with(os.path.join(TESTDATA, "wifi.stdout"), 0, "--timeout", "1", sleep=300)
        self.assertLess(time.monotonic() - started, 60)
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"ran over 1 seconds", run.stderr)
        self.assertEqual(self.samples()[("metricstest_last_run_success", ())], 0)
        with open(os.path.join(self.directory, "pid")) as f:
            group = int(f.read())
        self.assertEqual(live_in_group(group), [])

    def test_the_previous_output_is_read_safely(self):
        # The textfile directory may be writable by the exporter's user: a
        # FIFO there must not block the run, a link must not be followed to
        # a file that looks like an old result, and a figure with a huge
        # exponent is no time.
        elsewhere = os.path.join(self.directory, "elsewhere.prom")
        with open(elsewhere, "w") as f:
            f.write("metricstest_last_success_timestamp_seconds 1700000000\n")
        cases = (
            ("fifo", lambda: os.mkfifo(self.output)),
            ("link", lambda: os.symlink(elsewhere, self.output)),
            ("garbage", lambda: write(self.output, "metricstest_last_success_timestamp_seconds 1e400\n")),
        )
        failed = os.path.join(TESTDATA, "failed.stdout")
        for name, plant in cases:
            with self.subTest(name):
                if os.path.lexists(self.output):
                    os.unlink(self.output)
                plant()
                run = self.run_with(failed, 2, timeout=30)
                self.assertEqual(run.returncode, 1, run.stderr)
                got = self.samples()
                self.assertNotIn(("metricstest_last_success_timestamp_seconds", ()), got)
                self.assertFalse(os.path.islink(self.output))


if __name__ == "__main__":
    ADAPTER, ROOT = sys.argv[1], sys.argv[2]
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    if PROMTOOL is None:
        print(
            "promtool not found (Debian package prometheus, scripts/install-deps.sh): "
            "the output was checked by reading it back only; reporting the test as skipped"
        )
        sys.exit(77)
