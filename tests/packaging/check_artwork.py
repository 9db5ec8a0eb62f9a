#!/usr/bin/env python3
"""The artwork files: tray images, bundle icons, the ICO and the default window icon.

    check_artwork.py SOURCE_DIR
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import images  # noqa: E402

ROOT = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])

GREEN = (0x16, 0xA3, 0x4A)
RED = (0xDC, 0x26, 0x26)
NAVY = (0x11, 0x26, 0x39)
BORDER = (0xE5, 0xE7, 0xEB)
WHITE = (0xFF, 0xFF, 0xFF)


def pixel(rgba, width, x, y):
    i = (y * width + x) * 4
    return tuple(rgba[i:i + 4])


def near(colour, target, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


def load(path):
    return images.decode_png(path.read_bytes())


def ico_entries(root=ROOT):
    return images.ico_entries((root / "icons" / "icon.ico").read_bytes())


class TrayImages(unittest.TestCase):
    def test_file_format(self):
        for name in ("icon.png", "icon-error.png"):
            with self.subTest(name):
                chunks = images.png_chunks((ROOT / "assets" / name).read_bytes())
                kinds = [kind for kind, _ in chunks]
                idats = kinds.count("IDAT")
                self.assertGreaterEqual(idats, 1)
                self.assertEqual(kinds, ["IHDR", "bKGD"] + ["IDAT"] * idats + ["IEND"])
                ihdr = chunks[0][1]
                self.assertEqual(int.from_bytes(ihdr[0:4], "big"), 512)
                self.assertEqual(int.from_bytes(ihdr[4:8], "big"), 512)
                self.assertEqual(tuple(ihdr[8:13]), (8, 6, 0, 0, 0), "8-bit RGBA, not interlaced")
                self.assertEqual(chunks[1][1], b"\x00\xff\x00\xff\x00\xff", "white background")

    def test_drawing(self):
        w, h, rgba = load(ROOT / "assets" / "icon.png")
        self.assertEqual(pixel(rgba, w, 0, 0)[3], 0, "transparent outside the rounded tile")
        self.assertEqual(pixel(rgba, w, 2, 2)[3], 0)
        self.assertTrue(near(pixel(rgba, w, 60, 256)[:3], WHITE), "white tile beside the shield")
        # Walking down from the top edge, the first opaque pixel belongs to the grey border.
        y = next(y for y in range(h) if pixel(rgba, w, 256, y)[3] == 255)
        self.assertTrue(near(pixel(rgba, w, 256, y)[:3], BORDER), pixel(rgba, w, 256, y))
        colours = [tuple(rgba[i:i + 3]) for i in range(0, len(rgba), 4) if rgba[i + 3] == 255]
        navy = sum(1 for c in colours if c == NAVY)
        green = sum(1 for c in colours if c == GREEN)
        self.assertGreater(navy, 0.15 * w * h, "the shield is a large navy area")
        self.assertGreater(green, 0.005 * w * h, "the tick is green")
        self.assertFalse(any(near(c, RED, 40) for c in colours), "no red in the normal image")

    def test_images_differ_only_in_the_tick(self):
        w, h, normal = load(ROOT / "assets" / "icon.png")
        w2, h2, error = load(ROOT / "assets" / "icon-error.png")
        self.assertEqual((w, h), (w2, h2))
        differing = [(i // 4 % w, i // 4 // w) for i in range(0, len(normal), 4) if normal[i:i + 4] != error[i:i + 4]]
        self.assertTrue(differing)
        xs = [x for x, _ in differing]
        ys = [y for _, y in differing]
        # The tick sits at the upper right of the shield: right of the centre, above the shield's tip.
        self.assertGreater(min(xs), w // 2)
        self.assertLess(max(ys), h * 2 // 3)
        for x, y in differing:
            a, b = pixel(normal, w, x, y), pixel(error, w, x, y)
            self.assertEqual(a[3], b[3], "only the colour differs")
            if a[:3] == GREEN:
                self.assertEqual(b[:3], RED, (x, y))
        green = sum(1 for i in range(0, len(normal), 4) if tuple(normal[i:i + 3]) == GREEN)
        red = sum(1 for i in range(0, len(error), 4) if tuple(error[i:i + 3]) == RED)
        self.assertEqual(green, red)


class BundleIcons(unittest.TestCase):
    SIZES = [16, 24, 32, 48, 64, 128, 256]

    def test_ico_holds_seven_bitmaps(self):
        entries = ico_entries()
        self.assertEqual([(e["width"], e["height"]) for e in entries], [(s, s) for s in self.SIZES])
        for e in entries:
            with self.subTest(e["width"]):
                self.assertFalse(e["png"], "stored as a bitmap, not PNG")
                self.assertEqual(e["bpp"], 32)
                self.assertEqual(len(images.ico_bitmap_rgba(e)), e["width"] * e["height"] * 4)

    def test_every_size_shows_the_normal_artwork(self):
        for e in ico_entries():
            with self.subTest(e["width"]):
                rgba = images.ico_bitmap_rgba(e)
                colours = [tuple(rgba[i:i + 3]) for i in range(0, len(rgba), 4) if rgba[i + 3] > 200]
                self.assertTrue(any(near(c, GREEN, 40) for c in colours), "a green tick")
                self.assertFalse(any(near(c, RED, 60) for c in colours), "not the error image")
                self.assertGreater(sum(1 for c in colours if near(c, NAVY, 30)), 0.10 * len(rgba) // 4)
                self.assertLess(rgba[3], 128, "a rounded corner, not a square")

    def test_large_sizes_match_the_tray_image(self):
        # The 256 px entry is the 512 px drawing at half the size: compare with a 2x2 average.
        _, _, big = load(ROOT / "assets" / "icon.png")
        entry = next(e for e in ico_entries() if e["width"] == 256)
        small = images.ico_bitmap_rgba(entry)
        total = 0
        for y in range(256):
            for x in range(256):
                for ch in range(4):
                    s = sum(big[((2 * y + dy) * 512 + 2 * x + dx) * 4 + ch] for dy in (0, 1) for dx in (0, 1)) / 4
                    total += abs(s - small[(y * 256 + x) * 4 + ch])
        self.assertLess(total / (256 * 256 * 4), 3.0)

    def test_window_icon_is_the_ico_16px_image(self):
        raw = (ROOT / "icons" / "window-icon.rgba").read_bytes()
        self.assertEqual(len(raw), 1024)
        self.assertEqual(raw, images.ico_bitmap_rgba(ico_entries()[0]))

    def test_png_bundle_and_theme_icons(self):
        w, h, rgba = load(ROOT / "icons" / "icon.png")
        self.assertEqual((w, h, rgba), load(ROOT / "assets" / "icon.png"))
        for size in self.SIZES + [512]:
            with self.subTest(size):
                path = ROOT / "icons" / "hicolor" / f"{size}x{size}" / "apps" / "dev.malvek.desktop.png"
                w, h, _ = load(path)
                self.assertEqual((w, h), (size, size))


class Regeneration(unittest.TestCase):
    def test_committed_files_are_what_the_script_draws(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, str(ROOT / "scripts" / "make-artwork.py"), "--out", out], check=True)
            out = pathlib.Path(out)
            for rel in ("assets/icon.png", "assets/icon-error.png", "icons/icon.png",
                        "icons/hicolor/16x16/apps/dev.malvek.desktop.png"):
                with self.subTest(rel):
                    self.assertEqual(load(out / rel), load(ROOT / rel))
            fresh = [images.ico_bitmap_rgba(e) for e in ico_entries(out)]
            self.assertEqual(fresh, [images.ico_bitmap_rgba(e) for e in ico_entries()])
            self.assertEqual((out / "icons/window-icon.rgba").read_bytes(),
                             (ROOT / "icons/window-icon.rgba").read_bytes())


if __name__ == "__main__":
    unittest.main(verbosity=2)
