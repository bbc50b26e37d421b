#!/usr/bin/python3
"""The adapter's output read by the real clients: Debian's node exporter
serves it, Debian's Prometheus scrapes it and evaluates the alerting rules,
and every PromQL query of docs/fleet.md runs through Prometheus's HTTP API,
its result compared with the `# lab:` lines under it.

    clients_test.py ADAPTER SOURCE_ROOT TOOLS_DIR

TOOLS_DIR holds prometheus and prometheus-node-exporter, unpacked from
Debian's packages by scripts/prometheus-tools.sh. The lab's fleet: node
exporters serving the adapter's output for the wired, WiFi and no-network
devices of tools/prometheus/testdata (their runs dated a minute ago), for a
device whose run failed (its last success two hours ago) and one node
exporter without any (uncollected).

Everything runs in a network namespace of its own with only loopback (the
test starts itself again under unshare), the servers on 127.0.0.1, each in a
temporary directory of its own, stopped by their process ids at the end.
Exit status 77 (skipped, with the reason) without the programs or where no
network namespace can be made.
"""

import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

ADAPTER = ROOT = TOOLS = None
NETNS_MARK = "METRICSTEST_CLIENTS_NETNS"
DEVICES = ("wired", "wifi", "no-network")
WAIT_SECONDS = 90


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path, **params):
    url = "http://127.0.0.1:%d%s" % (port, path)
    if params:
        url += "?" + urllib.parse.urlencode(params)
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.read().decode("utf-8")


def query(port, expr):
    answer = json.loads(get(port, "/api/v1/query", query=expr))
    assert answer["status"] == "success", answer
    assert answer["data"]["resultType"] == "vector", answer
    return answer["data"]["result"]


def doc_queries(path):
    """The PromQL queries of the doc's ```promql blocks: (comment, query,
    expected items), the expected items from the `# lab:` lines after the
    query, split at commas."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    out = []
    for block in re.findall(r"^```promql\n(.*?)^```$", text, re.S | re.M):
        for entry in block.strip("\n").split("\n\n"):
            lines = entry.split("\n")
            comment = " ".join(l[2:] for l in lines if l.startswith("# ") and not l.startswith("# lab:"))
            expr = " ".join(l.strip() for l in lines if not l.startswith("#"))
            lab = ", ".join(l[len("# lab:") :].strip() for l in lines if l.startswith("# lab:"))
            assert expr and lab, "a query without its lab result in the doc: %r" % entry
            out.append((comment, expr, sorted(i.strip() for i in lab.split(",") if i.strip())))
    return out


def result_items(result, like):
    """The result as items to compare with the doc's: the device (instance)
    and row (id) when the series has them, else its label values; then
    " = value" with as many decimals as the doc's item has, where it gives a
    value."""
    decimals = {}
    for item in like:
        key, _, value = item.partition(" = ") if " = " in item else (item, "", "")
        if item.startswith("= "):
            key, value = "", item[2:]
        if value:
            decimals[key] = len(value.partition(".")[2])
    items = []
    for series in result:
        labels = {k: v for k, v in series["metric"].items() if k != "__name__"}
        if "instance" in labels:
            key = " ".join(labels[k] for k in ("instance", "id") if k in labels)
        else:
            key = " ".join(labels[k] for k in sorted(labels))
        value = float(series["value"][1])
        if key in decimals:
            text = "%.*f" % (decimals[key], value)
            items.append(("%s = %s" % (key, text)).strip())
        else:
            items.append(key)
    return sorted(items)


def lab_stdout(device, when):
    """The device's stored standard output with its report dated `when`."""
    with open(os.path.join(ROOT, "tools/prometheus/testdata", device + ".stdout"), encoding="utf-8") as f:
        text = f.read()
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(when))
    head, sep, report = text.rpartition("\n{\n")
    report, n = re.subn(r'(?m)^  "time": "[^"]*",$', '  "time": "%s",' % stamp, report, count=1)
    assert n == 1, device
    return head + sep + report


def stand_in(directory, stdout_text, status):
    """A stand-in for the self-test: prints the stored output and exits
    with `status`; answers --version as the command does."""
    os.makedirs(directory, exist_ok=True)
    out = os.path.join(directory, "stdout")
    with open(out, "w", encoding="utf-8") as f:
        f.write(stdout_text)
    path = os.path.join(directory, "metricstest")
    with open(path, "w") as f:
        f.write(
            "#!/bin/sh\n"
            'if [ "$1" = --version ]; then\n'
            "  printf 'metricstest 1.0.0\\nbuild 0123456789ab\\nplatform linux/arm\\n'; exit 0\n"
            "fi\n"
            "cat %s\nexit %d\n" % (shlex.quote(out), status)
        )
    os.chmod(path, 0o755)
    return path


class ClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="metricstest-clients.")
        cls.processes = []
        try:
            cls.start_fleet()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for process in cls.processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(10)
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def adapter(cls, textfiles, command):
        return subprocess.run(
            [ADAPTER, "--output", os.path.join(textfiles, "metricstest.prom"), "--run", command],
            capture_output=True,
            timeout=120,
        )

    @classmethod
    def start(cls, name, argv):
        with open(os.path.join(cls.work, name + ".log"), "wb") as log:
            cls.processes.append(
                subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            )

    @classmethod
    def start_fleet(cls):
        now = time.time()
        targets = []
        for device in DEVICES + ("failed", "uncollected"):
            textfiles = os.path.join(cls.work, device, "textfile")
            os.makedirs(textfiles)
            run_dir = os.path.join(cls.work, device, "run")
            if device in DEVICES:
                run = cls.adapter(textfiles, stand_in(run_dir, lab_stdout(device, now - 60), 0))
                assert run.returncode == 0, run.stderr
            elif device == "failed":
                # A success two hours ago, then a run that fails to start.
                run = cls.adapter(textfiles, stand_in(run_dir, lab_stdout("wired", now - 7200), 0))
                assert run.returncode == 0, run.stderr
                run = cls.adapter(textfiles, stand_in(run_dir, "", 2))
                assert run.returncode == 1, run.stderr
            port = free_port()
            cls.start(
                device + "-node-exporter",
                [
                    os.path.join(TOOLS, "prometheus-node-exporter"),
                    "--web.listen-address=127.0.0.1:%d" % port,
                    "--collector.disable-defaults",
                    "--collector.textfile",
                    "--collector.textfile.directory=" + textfiles,
                ],
            )
            targets.append((device, port))

        config = os.path.join(cls.work, "prometheus.yml")
        with open(config, "w") as f:
            f.write(
                "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "rule_files:\n  - %s\n"
                "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                % json.dumps(os.path.join(ROOT, "tools/prometheus/metricstest.rules.yml"))
            )
            for device, port in targets:
                f.write(
                    '      - targets: ["127.0.0.1:%d"]\n        labels: {instance: "%s"}\n'
                    % (port, device)
                )
        cls.port = free_port()
        cls.start(
            "prometheus",
            [
                os.path.join(TOOLS, "prometheus"),
                "--config.file=" + config,
                "--storage.tsdb.path=" + os.path.join(cls.work, "tsdb"),
                "--web.listen-address=127.0.0.1:%d" % cls.port,
            ],
        )
        # Until every target was scraped and every rule evaluated.
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                up = query(cls.port, "count(up == 1)")
                groups = json.loads(get(cls.port, "/api/v1/rules"))["data"]["groups"]
                rules = [r for g in groups for r in g["rules"]]
                if (
                    up
                    and up[0]["value"][1] == str(len(targets))
                    and rules
                    and all(r.get("lastEvaluation", "").startswith("2") and r["health"] == "ok" for r in rules)
                    and query(cls.port, "count(metricstest_last_run_timestamp_seconds)")
                ):
                    # One more evaluation, after the scrapes.
                    time.sleep(2)
                    return
            except (OSError, ValueError, KeyError):
                pass
            for process in cls.processes:
                if process.poll() is not None:
                    raise AssertionError("%s ended with status %s" % (process.args[0], process.returncode))
            if time.monotonic() > deadline:
                logs = {}
                for name in os.listdir(cls.work):
                    if name.endswith(".log"):
                        with open(os.path.join(cls.work, name), errors="replace") as f:
                            logs[name] = f.read()[-2000:]
                raise AssertionError("the fleet was not scraped within %ds: %s" % (WAIT_SECONDS, logs))
            time.sleep(0.5)

    def test_every_query_of_the_doc(self):
        queries = doc_queries(os.path.join(ROOT, "docs/fleet.md"))
        self.assertGreaterEqual(len(queries), 10)
        for comment, expr, want in queries:
            with self.subTest(comment, query=expr):
                self.assertEqual(result_items(query(self.port, expr), want), want)

    def test_every_alert_rule(self):
        # Each rule's expression is a query of the doc, whose lab line says
        # which devices it picks; Prometheus holds the alert pending for
        # exactly those (the for: durations have not passed).
        queries = {expr: want for _, expr, want in doc_queries(os.path.join(ROOT, "docs/fleet.md"))}
        groups = json.loads(get(self.port, "/api/v1/rules"))["data"]["groups"]
        rules = [r for g in groups for r in g["rules"] if r["type"] == "alerting"]
        self.assertEqual(
            sorted(r["name"] for r in rules),
            ["MetricstestCheckFailing", "MetricstestNoRecentSuccess", "MetricstestNotCollected", "MetricstestRunFailed"],
        )
        for rule in rules:
            with self.subTest(rule["name"]):
                expr = " ".join(rule["query"].split())
                self.assertIn(expr, queries, "the rule's expression is not among the doc's queries")
                want = sorted(i.partition(" = ")[0] for i in queries[expr])
                self.assertEqual(result_items(query(self.port, expr), []), want)
                self.assertEqual(rule["health"], "ok", rule)
                pending = sorted(
                    " ".join(a["labels"][k] for k in ("instance", "id") if k in a["labels"])
                    for a in rule["alerts"]
                    if a["state"] == "pending"
                )
                self.assertEqual(pending, want)

    def test_node_exporter_reads_every_file(self):
        # The textfile collector accepted each file (a file it rejects would
        # give an error, and no series, for that device alone).
        want = sorted(d + " = 0" for d in DEVICES + ("failed", "uncollected"))
        self.assertEqual(result_items(query(self.port, "node_textfile_scrape_error"), want), want)
        # Every series of the adapter's files came through.
        for device in DEVICES + ("failed",):
            with self.subTest(device):
                with open(os.path.join(self.work, device, "textfile", "metricstest.prom")) as f:
                    names = {l.split("{")[0].split(" ")[0] for l in f if not l.startswith("#")}
                got = query(self.port, 'count by (__name__) ({instance="%s", __name__=~"metricstest_.*"})' % device)
                self.assertEqual({s["metric"]["__name__"] for s in got}, names)


def in_own_netns():
    """Starts this test again in a network namespace of its own (loopback
    only), unless it runs in one already. Returns None there, else the
    exit status of the run in the namespace."""
    if os.environ.get(NETNS_MARK) == "1":
        up = subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True, timeout=30)
        if up.returncode != 0:
            skip("cannot bring up loopback in the test's network namespace: %s" % up.stderr.decode().strip())
        return None
    if not shutil.which("unshare") or not shutil.which("ip"):
        skip("no unshare or ip (util-linux, iproute2): the test runs only in a network namespace of its own")
    argv = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    probe = subprocess.run(argv + ["true"], capture_output=True, timeout=30)
    if probe.returncode != 0:
        skip("cannot make a network namespace (%s): %s" % (" ".join(argv), probe.stderr.decode().strip()))
    env = dict(os.environ, **{NETNS_MARK: "1"})
    return subprocess.run(argv + [sys.executable] + sys.argv, env=env, timeout=600).returncode


if __name__ == "__main__":
    ADAPTER, ROOT, TOOLS = sys.argv[1], sys.argv[2], sys.argv[3]
    for program in ("prometheus", "prometheus-node-exporter"):
        if not os.access(os.path.join(TOOLS, program), os.X_OK):
            skip("no %s in %s (scripts/prometheus-tools.sh unpacks it from Debian's package)" % (program, TOOLS))
    status = in_own_netns()
    if status is not None:
        sys.exit(status)
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
