#!/usr/bin/env python3
"""Records the package kind in a copy of the shell's executable.

    mark-package.py INPUT OUTPUT KIND      # KIND: nsis, msi, deb or appimage

The executable carries a package record: a fixed tag followed by a 16-byte kind field that the
plain build leaves zero (src/main/package_type.cpp). This writes KIND into that field of OUTPUT,
a copy of INPUT. It refuses a file where the tag is missing or occurs more than once, and a field
that is already set.
"""
import os
import shutil
import sys

TAG = b"\x7fMALVEK-PACKAGE-KIND\x01\xc3\x5e\x9a"
FIELD = 16
KINDS = ("nsis", "msi", "deb", "appimage")


def mark(data, kind):
    if kind not in KINDS:
        raise ValueError(f"unknown package kind {kind!r}")
    first = data.find(TAG)
    if first < 0:
        raise ValueError("no package record in the file")
    if data.find(TAG, first + 1) >= 0:
        raise ValueError("the package record's tag occurs more than once")
    start = first + len(TAG)
    if data[start:start + FIELD] != bytes(FIELD):
        raise ValueError("the package record is already marked")
    return data[:start] + kind.encode("ascii").ljust(FIELD, b"\0") + data[start + FIELD:]


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: mark-package.py INPUT OUTPUT KIND")
    source, target, kind = argv[1:]
    with open(source, "rb") as f:
        data = f.read()
    try:
        marked = mark(data, kind)
    except ValueError as e:
        sys.exit(f"{source}: {e}")
    tmp = target + ".tmp"
    with open(tmp, "wb") as f:
        f.write(marked)
    shutil.copymode(source, tmp)
    os.replace(tmp, target)


if __name__ == "__main__":
    main(sys.argv)
