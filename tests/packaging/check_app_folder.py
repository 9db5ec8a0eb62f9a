#!/usr/bin/env python3
"""What the Windows installer's build refuses to ship (packaging/windows/check-app-folder.py).

    check_app_folder.py CHECK_SCRIPT STAND_IN
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK, STAND_IN = sys.argv[1:3]
del sys.argv[1:3]


class AppFolder(unittest.TestCase):
    def check(self, files, *options):
        with tempfile.TemporaryDirectory() as tmp:
            app = pathlib.Path(tmp) / "app"
            for name, data in files.items():
                (app / name).parent.mkdir(parents=True, exist_ok=True)
                (app / name).write_bytes(data)
            return subprocess.run([sys.executable, CHECK, str(app), *options], capture_output=True, text=True)

    def test_cases(self):
        stand_in = pathlib.Path(STAND_IN).read_bytes()
        php = b"MZ\x90\x00 a PHP interpreter of one's own"
        cases = [
            ("a real interpreter", {"artisan": b"", "php/php.exe": php}, [], True),
            ("the tests' stand-in server", {"artisan": b"", "php/php.exe": stand_in}, [], False),
            ("the stand-in, for a test installer", {"artisan": b"", "php/php.exe": stand_in}, ["--allow-stand-in"], True),
            ("no interpreter", {"artisan": b""}, [], False),
            ("no artisan", {"php/php.exe": php}, [], False),
        ]
        for name, files, options, accepted in cases:
            with self.subTest(name):
                result = self.check(files, *options)
                self.assertEqual(result.returncode == 0, accepted, result.stderr)
                if not accepted:
                    self.assertIn("installer refused", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
