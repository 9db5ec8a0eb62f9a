#!/usr/bin/env bash
# Makes the notification sound, assets/notification.mp3: a soft two-note chime, about 2 s.
#
#   scripts/make-sound.sh
#
# The notes are synthesised sample by sample (a few bell-like partials, each with its own
# exponential decay), given a little room with sox, and encoded by lame as VBR MPEG-1 Layer III,
# 44,100 Hz stereo, whose first frame is the Xing information frame. lame writes an ID3v2.3
# tag; it is replaced by an ID3v2.4 one that carries the same encoder text (TSSE, UTF-8).
# Needs python3, sox and lame (Debian packages python3, sox, lame).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/assets/notification.mp3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/dry.wav" <<'EOF'
import math, struct, sys, wave

rate = 44100
length = 2.0
# (start s, fundamental Hz, gain, pan -1..1): a rising fifth, the second note a little softer.
notes = [(0.00, 1046.50, 0.55, -0.35), (0.17, 1567.98, 0.45, 0.35)]
# Partials of a soft bell: (frequency ratio, relative amplitude, decay time constant s).
partials = [(1.0, 1.00, 0.40), (2.0, 0.28, 0.22), (3.0, 0.10, 0.12), (4.2, 0.05, 0.06)]
attack = 0.006  # a short rise keeps the onset from clicking

frames = int(rate * length)
left = [0.0] * frames
right = [0.0] * frames
for start, f0, gain, pan in notes:
    lg = gain * math.sqrt((1 - pan) / 2)
    rg = gain * math.sqrt((1 + pan) / 2)
    first = int(start * rate)
    for n in range(first, frames):
        t = (n - first) / rate
        env = min(1.0, t / attack)
        v = 0.0
        for ratio, amp, tau in partials:
            v += amp * math.exp(-t / tau) * math.sin(2 * math.pi * f0 * ratio * t)
        v *= env
        left[n] += v * lg
        right[n] += v * rg

# The last 60 ms fade to silence so that the sound ends cleanly.
tail = int(0.06 * rate)
for i in range(tail):
    k = 0.5 * (1 + math.cos(math.pi * (i + 1) / tail))
    left[frames - tail + i] *= k
    right[frames - tail + i] *= k

peak = max(max(abs(x) for x in left), max(abs(x) for x in right))
scale = 0.8 / peak
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<hh", round(l * scale * 32767), round(r * scale * 32767))
                           for l, r in zip(left, right)))
EOF

# A small, short room, then the level set to -1 dBFS; trimmed back to 2 s.
sox "$work/dry.wav" "$work/chime.wav" reverb 22 50 35 100 8 -3 gain -n -1 trim 0 2.0

lame --quiet --noreplaygain -V0 --id3v2-only "$work/chime.wav" "$work/lame.mp3"

python3 - "$work/lame.mp3" "$out" <<'EOF'
import struct, sys

data = open(sys.argv[1], "rb").read()
if data[:3] != b"ID3":
    sys.exit("lame wrote no ID3v2 tag")
size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
tag, audio = data[10:10 + size], data[10 + size:]
encoder = None
pos = 0
while pos + 10 <= len(tag) and tag[pos:pos + 4] != b"\0\0\0\0":  # ID3v2.3 frames
    frame_id = tag[pos:pos + 4]
    frame_size = struct.unpack(">I", tag[pos + 4:pos + 8])[0]
    body = tag[pos + 10:pos + 10 + frame_size]
    if frame_id == b"TSSE" and body[:1] == b"\0":  # ISO-8859-1 text
        encoder = body[1:].rstrip(b"\0").decode("latin-1")
    pos += 10 + frame_size
if not encoder:
    sys.exit("lame's tag holds no encoder text")

def syncsafe(n):
    return bytes(((n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F))

text = b"\x03" + encoder.encode("utf-8")  # encoding 3: UTF-8
frames = b"TSSE" + syncsafe(len(text)) + b"\0\0" + text
body = frames + bytes(10)  # padding
tag24 = b"ID3\x04\x00\x00" + syncsafe(len(body)) + body
open(sys.argv[2], "wb").write(tag24 + audio)
EOF
echo "wrote $out ($(stat -c %s "$out") bytes)"
