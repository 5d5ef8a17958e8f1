"""A fresh run of the converter over the shared public data writes the
committed databases' sources and report byte for byte. The shared data is
looked for in $VN_X12_SOURCES, else in the shared/data/x12 folder beside
the checkout (or beside the folder of worktrees); without it the test is
skipped."""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DATA = os.path.join(ROOT, "data", "x12")
OUTPUTS = [os.path.join(r, b + ".json") for r in ("4010", "5010") for b in ("TR", "SE", "EL", "SU", "SY", "DE")] + \
    ["merge_report.txt"]


def sources():
    env = os.environ.get("VN_X12_SOURCES")
    if env:
        return env
    for up in ("..", os.path.join("..", "..")):
        cand = os.path.normpath(os.path.join(ROOT, up, "shared", "data", "x12"))
        if os.path.isdir(os.path.join(cand, "pyx12")):
            return cand
    return None


class RegenerateTest(unittest.TestCase):
    def test_fresh_run_writes_the_committed_files(self):
        src = sources()
        if src is None:
            self.skipTest("no shared X12 data (set VN_X12_SOURCES)")
        with tempfile.TemporaryDirectory() as out:
            shutil.copytree(os.path.join(DATA, "hand"), os.path.join(out, "hand"))
            run = subprocess.run([sys.executable, os.path.join(HERE, "x12conv.py"), src, out],
                                 capture_output=True, text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
            self.assertEqual(run.returncode, 0, run.stderr)
            differ = [f for f in OUTPUTS if not filecmp.cmp(os.path.join(DATA, f), os.path.join(out, f), shallow=False)]
            self.assertEqual(differ, [], "rerun tools/x12conv/x12conv.py and commit its output")


if __name__ == "__main__":
    unittest.main()
