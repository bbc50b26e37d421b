#!/usr/bin/python3
"""Feeds the lab's reports through metricstest-prom and checks the result
with `promtool check metrics` (Debian package prometheus) and by reading the
samples back.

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
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

ADAPTER = None
ROOT = None
# scripts/promtool.sh unpacks promtool into build/promtool and the test is
# given its path in PROMTOOL; else the one on PATH.
PROMTOOL = os.environ.get("PROMTOOL")
if not (PROMTOOL and os.access(PROMTOOL, os.X_OK)):
    PROMTOOL = shutil.which("promtool")

SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$")
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\.)*)"(,|$)')
UNESCAPE = re.compile(r"\\(.)")


def parse(text):
    """The samples of an exposition text: (name, labels, value) in order."""
    samples = []
    for line in text.split("\n")[:-1]:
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
    return paths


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

    def convert(self, report_bytes):
        run = run_adapter(report_bytes)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, b"")
        text = run.stdout.decode("utf-8")
        self.promtool_accepts(text)
        return text

    def test_lab_reports(self):
        paths = lab_reports()
        self.assertGreaterEqual(len(paths), 3, "the lab's reports are missing")
        for path in paths:
            with self.subTest(path=os.path.relpath(path, ROOT)):
                report = last_document(path)
                with open(path, "rb") as f:
                    samples = parse(self.convert(f.read()))
                by_name = collections.defaultdict(list)
                for name, labels, value in samples:
                    by_name[name].append((labels, value))

                self.assertEqual(by_name["metricstest_report_valid"], [({}, 1)])
                rows = by_name["metricstest_check_status"]
                self.assertEqual(len(rows), 38)
                self.assertEqual(
                    [(dict(l), v) for l, v in rows],
                    [
                        ({"id": r["id"], "metric": r["metric"], "status": r["status"]}, 1)
                        for r in report["results"]
                    ],
                )
                counts = collections.Counter(r["status"] for r in report["results"])
                self.assertEqual(
                    {l["status"]: v for l, v in by_name["metricstest_checks_by_status"]},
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
                self.assertEqual(by_name["metricstest_checks_ok"], [({}, ok)])
                self.assertEqual(by_name["metricstest_checks_counted"], [({}, counted)])
                self.assertEqual(
                    by_name["metricstest_report_time_seconds"],
                    [({}, calendar.timegm(time.strptime(report["time"], "%Y-%m-%dT%H:%M:%SZ")))],
                )
                info = by_name["metricstest_info"]
                self.assertEqual(len(info), 1)
                self.assertEqual(info[0][1], 1)
                for key in ("hostname", "os", "arch", "connection_type", "connection_iface"):
                    self.assertEqual(info[0][0][key], report[key])
                self.assertEqual(info[0][0]["wifi_ssid"], report["wifi_ssid"] or "")

    def test_hostile_texts_stay_inside_their_labels(self):
        report = last_document(os.path.join(ROOT, "tests/schema/testdata/stdout_wifi.txt"))
        ssid = 'a "quoted" \\ back\\slash\nnew line\r\ttab } ,x="y" \u2028 \u00e9 \x01'
        report["wifi_ssid"] = ssid
        report["hostname"] = 'host\\"\n'
        report["results"][17]["metric"] = 'WiFi "SSID"\n# TYPE x counter'
        # A lone surrogate, which a JSON escape can carry but UTF-8 cannot.
        data = json.dumps(report).replace("\\u00e9", "\\ud800").encode("ascii")
        text = self.convert(data)
        # Nothing broke out of its label: every line is a comment or a sample.
        samples = parse(text)
        info = [l for n, l, _ in samples if n == "metricstest_info"]
        self.assertEqual(info[0]["wifi_ssid"], ssid.replace("\u00e9", "\ufffd"))
        self.assertEqual(info[0]["hostname"], 'host\\"\n')
        rows = [l for n, l, _ in samples if n == "metricstest_check_status"]
        self.assertEqual(rows[17]["metric"], 'WiFi "SSID"\n# TYPE x counter')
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
                self.assertEqual(
                    [(n, dict(l), v) for n, l, v in parse(text)],
                    [("metricstest_report_valid", {}, 0)],
                )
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
                self.assertIn(b"\nmetricstest_report_valid 0\n", f.read())
            self.assertEqual(sorted(os.listdir(directory)), ["elsewhere", "metricstest.prom"])

        run = run_adapter(data, "--output", "/nonexistent-dir/metricstest.prom")
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"/nonexistent-dir/metricstest.prom", run.stderr)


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
