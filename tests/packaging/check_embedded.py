#!/usr/bin/env python3
"""The shell carries its tray images, sound, loading page and window icons byte for byte.

    check_embedded.py SHELL SOURCE_DIR
"""
import pathlib
import sys
import unittest

SHELL, ROOT = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
del sys.argv[1:3]
ASSETS = ["assets/icon.png", "assets/icon-error.png", "assets/notification.mp3", "dist/index.html",
          "icons/window-icon.rgba"]
if SHELL.suffix != ".exe":  # the Linux window's larger icons, from the icon theme
    ASSETS += [f"icons/hicolor/{n}x{n}/apps/dev.malvek.desktop.png" for n in (24, 32, 48, 64, 128, 256)]


class EmbeddedAssets(unittest.TestCase):
    def test_each_asset_is_in_the_executable_unchanged(self):
        shell = SHELL.read_bytes()
        for rel in ASSETS:
            with self.subTest(rel):
                data = (ROOT / rel).read_bytes()
                self.assertGreater(len(data), 0)
                self.assertIn(data, shell)


if __name__ == "__main__":
    unittest.main(verbosity=2)
