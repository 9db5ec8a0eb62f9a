#!/usr/bin/env python3
"""Marking an executable with its package kind, and reading the mark back at run time.

    check_package_mark.py MARK_TOOL SHELL TEST_BINARY [EMULATOR ...]

TEST_BINARY is a test program linked with the shell's code; in its child mode
"report_package_type" it prints the kind it reads from itself and its release target.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

MARK_TOOL, SHELL, TEST_BINARY = sys.argv[1:4]
EMULATOR = sys.argv[4:]
del sys.argv[1:]

TAG = b"\x7fMALVEK-PACKAGE-KIND\x01\xc3\x5e\x9a"


def mark(source, target, kind):
    return subprocess.run([sys.executable, MARK_TOOL, str(source), str(target), kind],
                          capture_output=True, text=True)


def report(binary):
    out = subprocess.run([*EMULATOR, str(binary), "--child", "report_package_type"],
                         capture_output=True, text=True, timeout=120, check=True)
    return out.stdout.strip()


class PackageMark(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="malvek-mark-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        suffix = pathlib.Path(TEST_BINARY).suffix
        self.plain = self.dir / ("plain" + suffix)
        shutil.copy2(TEST_BINARY, self.plain)

    def test_unmarked_reports_none(self):
        self.assertEqual(report(self.plain), "none -")

    def test_marked_copies_report_their_kind(self):
        expected = {"nsis": "nsis windows-x86_64-nsis", "msi": "msi -", "deb": "deb -", "appimage": "appimage -"}
        for kind, line in expected.items():
            with self.subTest(kind):
                target = self.dir / (kind + self.plain.suffix)
                result = mark(self.plain, target, kind)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(os.access(target, os.X_OK))
                self.assertEqual(report(target), line)
        self.assertEqual(report(self.plain), "none -", "the original is left as it was")

    def test_the_shell_carries_one_record(self):
        self.assertEqual(pathlib.Path(SHELL).read_bytes().count(TAG), 1)
        result = mark(SHELL, self.dir / "shell", "nsis")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_refusals(self):
        data = self.plain.read_bytes()
        start = data.index(TAG) + len(TAG)
        doubled = self.dir / "doubled"
        doubled.write_bytes(data + TAG + bytes(16))
        missing = self.dir / "missing"
        missing.write_bytes(data.replace(TAG, b"\0" * len(TAG)))
        cases = [
            (self.plain, "zip", "unknown package kind"),
            (doubled, "nsis", "occurs more than once"),
            (missing, "nsis", "no package record"),
        ]
        marked = self.dir / "marked"
        self.assertEqual(mark(self.plain, marked, "nsis").returncode, 0)
        self.assertEqual(marked.read_bytes()[start:start + 16], b"nsis" + bytes(12))
        cases.append((marked, "deb", "already marked"))
        for source, kind, message in cases:
            with self.subTest(message):
                target = self.dir / "out"
                result = mark(source, target, kind)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(target.exists(), "nothing written on a refusal")


if __name__ == "__main__":
    unittest.main(verbosity=2)
