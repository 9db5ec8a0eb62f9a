#!/usr/bin/env python3
"""The build-time identity options: values that every place they go (C++ literals, desktop entries,
NSIS and resource scripts, package names, D-Bus names) can take are accepted, others refused when
the build is configured.

    check_identity_options.py SOURCE_DIR
"""
import pathlib
import subprocess
import sys
import unittest

ROOT = pathlib.Path(sys.argv[1])
del sys.argv[1:2]

CASES = [
    # (option, value, accepted)
    ("MALVEK_PRODUCT_NAME", "Заметки", True),
    ("MALVEK_PRODUCT_NAME", "Мои заметки 2", True),
    ("MALVEK_PRODUCT_NAME", "", False),
    ("MALVEK_PRODUCT_NAME", 'a"b', False),
    ("MALVEK_PRODUCT_NAME", "a\\b", False),
    ("MALVEK_PRODUCT_NAME", "a$b", False),
    ("MALVEK_PRODUCT_NAME", "a;b", False),
    ("MALVEK_IDENTIFIER", "org.example.notes", True),
    ("MALVEK_IDENTIFIER", "ru.my-company.app_2", True),
    ("MALVEK_IDENTIFIER", "notes", False),
    ("MALVEK_IDENTIFIER", "org.1notes", False),
    ("MALVEK_IDENTIFIER", "org..notes", False),
    ("MALVEK_IDENTIFIER", "org.example/notes", False),
    ("MALVEK_IDENTIFIER", "org." + "a" * 252, False),
    ("MALVEK_PACKAGE_NAME", "notes", True),
    ("MALVEK_PACKAGE_NAME", "my-notes2", True),
    ("MALVEK_PACKAGE_NAME", "Notes", False),
    ("MALVEK_PACKAGE_NAME", "n", False),
    ("MALVEK_PACKAGE_NAME", "my notes", False),
    ("MALVEK_PACKAGE_DESCRIPTION", "Notes kept on this computer", True),
    ("MALVEK_PACKAGE_DESCRIPTION", "two\nlines", False),
]


class IdentityOptions(unittest.TestCase):
    def test_each_value_is_accepted_or_refused_as_its_uses_require(self):
        for option, value, accepted in CASES:
            with self.subTest(option=option, value=value):
                result = subprocess.run(["cmake", "-DPROJECT_DESCRIPTION=The shell", f"-D{option}={value}",
                                         "-P", str(ROOT / "cmake" / "identity.cmake")], capture_output=True, text=True)
                refused = "CMake Error" in result.stderr
                self.assertEqual(not refused, accepted, result.stderr)
                if refused:
                    self.assertIn(option, result.stderr, "the message names the option")


if __name__ == "__main__":
    unittest.main(verbosity=2)
