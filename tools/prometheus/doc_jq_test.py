#!/usr/bin/python3
"""The jq summaries of docs/fleet.md, run as written on the four lab files
the doc describes (tools/prometheus/testdata: the wired, WiFi and no-network
devices' reports and the empty file of a failed run), against the output the
doc shows and against the reports themselves.

    doc_jq_test.py SOURCE_ROOT

Exit status 77 (skipped) without jq.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = None
DEVICES = ("wired", "wifi", "no-network")


def doc():
    with open(os.path.join(ROOT, "docs/fleet.md"), encoding="utf-8") as f:
        return f.read()


def blocks(kind):
    return re.findall(r"^```%s\n(.*?)^```$" % kind, doc(), re.S | re.M)


def report_text(device):
    with open(os.path.join(ROOT, "tools/prometheus/testdata", device + ".stdout"), encoding="utf-8") as f:
        text = f.read()
    return text[text.index("\n{\n") + 1 :]


class DocJqTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        os.mkdir(os.path.join(self.work, "reports"))
        for device in DEVICES:
            with open(os.path.join(self.work, "reports", device + ".json"), "w", encoding="utf-8") as f:
                f.write(report_text(device))
        open(os.path.join(self.work, "reports", "failed.json"), "w").close()
        with open(os.path.join(self.work, "hosts.txt"), "w") as f:
            f.write("".join(h + "\n" for h in DEVICES + ("failed", "unreachable")))

    def sh(self, script):
        run = subprocess.run(
            ["bash", "-euo", "pipefail", "-c", script],
            cwd=self.work,
            capture_output=True,
            timeout=60,
        )
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.decode("utf-8")

    def jq_block(self, needle):
        found = [b for b in blocks("sh") if needle in b]
        self.assertEqual(len(found), 1, needle)
        return found[0]

    def rows_not_ok(self):
        """(file, id, status, metric, value) of every row neither OK nor
        N/A, from the reports themselves."""
        out = []
        for device in sorted(DEVICES):
            for r in json.loads(report_text(device))["results"]:
                if r["status"] not in ("OK", "N/A"):
                    out.append(("reports/%s.json" % device, r["id"], r["status"], r["metric"], r["value"]))
        return out

    def test_hosts_without_a_report(self):
        # The loop after the line that asks Ansible for the hosts (hosts.txt
        # is made here): the failed run's empty file and a host whose file
        # is missing.
        block = self.jq_block("--list-hosts")
        loop = block[block.index("\n") + 1 :]
        self.assertEqual(self.sh(loop), "failed\tno report\nunreachable\tno report\n")
        self.assertIn("The first command prints\n`failed\tno report`", doc())

    def test_rows_per_device(self):
        got = self.sh(self.jq_block("input_filename, .id, .status"))
        want = "".join("\t".join(r) + "\n" for r in self.rows_not_ok())
        self.assertEqual(got, want)

    def test_rows_per_device_count_as_the_doc_shows(self):
        got = self.sh(self.jq_block("group_by(.id)"))
        shown = [b for b in blocks("text") if b.startswith("1.2b\t")]
        self.assertEqual(len(shown), 1)
        self.assertEqual(got, shown[0])

    def test_summary_counts(self):
        got = self.sh(self.jq_block('select(.status == "OK")'))
        want = ""
        for device in sorted(DEVICES):
            statuses = [r["status"] for r in json.loads(report_text(device))["results"]]
            ok = statuses.count("OK")
            counted = len(statuses) - statuses.count("N/A")
            want += "reports/%s.json\t%d\t%d\n" % (device, ok, counted)
        self.assertEqual(got, want)


if __name__ == "__main__":
    ROOT = sys.argv[1]
    if not shutil.which("jq"):
        print("skipped: no jq (scripts/install-deps.sh installs it)")
        sys.exit(77)
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
