#!/usr/bin/env python3
"""The notification sound: its ID3v2.4 tag, its MPEG frames and the information frame.

    check_sound.py SOURCE_DIR
"""
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

ROOT = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
SOUND = ROOT / "assets" / "notification.mp3"

BITRATES = [None, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, None]  # MPEG-1 Layer III
RATES = [44100, 48000, 32000, None]


def syncsafe(b):
    if any(x & 0x80 for x in b):
        raise ValueError("not a syncsafe integer")
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]


def parse_tag(data):
    """(tag length, [(frame id, body)]) of a leading ID3v2.4 tag."""
    if data[:3] != b"ID3":
        raise ValueError("no ID3v2 tag")
    version, revision, flags = data[3], data[4], data[5]
    if (version, revision, flags) != (4, 0, 0):
        raise ValueError(f"ID3v2.{version}.{revision} with flags {flags:#x}")
    size = syncsafe(data[6:10])
    body = data[10:10 + size]
    frames = []
    pos = 0
    while pos + 10 <= len(body) and body[pos] != 0:
        frame_id = body[pos:pos + 4].decode("ascii")
        frame_size = syncsafe(body[pos + 4:pos + 8])
        frames.append((frame_id, body[pos + 10:pos + 10 + frame_size]))
        pos += 10 + frame_size
    if any(body[pos:]):
        raise ValueError("padding is not zero")
    return 10 + size, frames


def parse_frames(data, start):
    """Every MPEG audio frame header from `start` on; the frames must fill the file exactly."""
    frames = []
    pos = start
    while pos < len(data):
        if pos + 4 > len(data):
            raise ValueError(f"stray bytes at {pos}")
        h, = struct.unpack(">I", data[pos:pos + 4])
        if h >> 21 != 0x7FF:
            raise ValueError(f"no frame sync at {pos}")
        frame = {
            "version": (h >> 19) & 3,  # 3: MPEG-1
            "layer": (h >> 17) & 3,  # 1: Layer III
            "crc": not ((h >> 16) & 1),
            "bitrate": BITRATES[(h >> 12) & 15],
            "rate": RATES[(h >> 10) & 3],
            "padding": (h >> 9) & 1,
            "mode": (h >> 6) & 3,  # 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
            "emphasis": h & 3,
            "offset": pos,
        }
        if frame["bitrate"] is None or frame["rate"] is None:
            raise ValueError(f"bad header at {pos}")
        frame["length"] = 144000 * frame["bitrate"] // frame["rate"] + frame["padding"]
        frames.append(frame)
        pos += frame["length"]
    if pos != len(data):
        raise ValueError("the last frame runs past the end of the file")
    return frames


class NotificationSound(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = SOUND.read_bytes()
        cls.tag_length, cls.tag_frames = parse_tag(cls.data)
        cls.frames = parse_frames(cls.data, cls.tag_length)

    def test_tag(self):
        ids = [frame_id for frame_id, _ in self.tag_frames]
        self.assertIn("TSSE", ids, "the encoder is named")
        for frame_id, body in self.tag_frames:
            if frame_id.startswith("T"):
                self.assertEqual(body[0], 3, f"{frame_id} is UTF-8")
                body[1:].decode("utf-8")

    def test_frames_are_mpeg1_layer3_44100_stereo(self):
        for f in self.frames:
            self.assertEqual((f["version"], f["layer"], f["rate"], f["crc"], f["emphasis"]),
                             (3, 1, 44100, False, 0), f["offset"])
            self.assertNotEqual(f["mode"], 3, "stereo, not mono")

    def test_information_frame(self):
        first = self.frames[0]
        body = self.data[first["offset"]:first["offset"] + first["length"]]
        # Side information of an MPEG-1 stereo frame is 32 bytes; the Xing/Info header follows it.
        header = body[4 + 32:4 + 32 + 16]
        self.assertIn(header[:4], (b"Xing", b"Info"))
        flags, count, size = struct.unpack(">III", header[4:16])
        self.assertEqual(flags & 3, 3, "frame count and byte count present")
        self.assertEqual(count, len(self.frames) - 1, "audio frames after the information frame")
        self.assertEqual(size, len(self.data) - self.tag_length, "bytes from the information frame on")

    def test_size_rate_and_duration(self):
        audio = self.frames[1:]
        seconds = len(audio) * 1152 / 44100
        self.assertTrue(1.8 <= seconds <= 2.2, seconds)
        self.assertTrue(40_000 <= len(self.data) <= 70_000, len(self.data))
        mean = sum(f["bitrate"] for f in audio) / len(audio)
        self.assertGreaterEqual(mean, 160, "a high-quality VBR encoding")
        self.assertGreater(len({f["bitrate"] for f in audio}), 1, "variable bit rate")

    @unittest.skipUnless(shutil.which("lame"), "lame decodes the file")
    def test_decodes_to_two_seconds_of_stereo_sound(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "decoded.wav"
            subprocess.run(["lame", "--quiet", "--decode", str(SOUND), str(out)], check=True)
            with wave.open(str(out)) as w:
                self.assertEqual((w.getnchannels(), w.getframerate(), w.getsampwidth()), (2, 44100, 2))
                self.assertTrue(1.9 <= w.getnframes() / 44100 <= 2.1, w.getnframes())
                samples = struct.unpack(f"<{w.getnframes() * 2}h", w.readframes(w.getnframes()))
        peak = max(abs(s) for s in samples)
        self.assertGreater(peak, 8000, "audible")
        self.assertLess(peak, 32767, "not clipped")
        # A chime fades: the last tenth is far quieter than the first half.
        def rms(part):
            return (sum(s * s for s in part) / len(part)) ** 0.5
        n = len(samples)
        self.assertLess(rms(samples[n * 9 // 10:]), rms(samples[:n // 2]) / 10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
