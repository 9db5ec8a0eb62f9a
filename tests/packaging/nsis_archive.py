"""Reads the script header of an NSIS installer (or uninstaller) built with /SOLID lzma.

The file is the NSIS stub followed by the first header: flags, the signature 0xDEADBEEF and
"NullsoftInst", the header's length and the length of all that follows. Then one LZMA stream
(5 bytes of properties, no size) whose content begins with the header's length and the header,
which holds every text the installer shows, as UTF-16.
"""
import lzma
import struct

SIGNATURE = b"\xef\xbe\xad\xdeNullsoftInst"


def script_header(exe_bytes):
    at = exe_bytes.find(SIGNATURE)
    if at < 4:
        raise ValueError("not an NSIS installer")
    header_length, = struct.unpack("<I", exe_bytes[at + 16:at + 20])
    stream = exe_bytes[at + 24:]
    props = stream[0]
    dict_size, = struct.unpack("<I", stream[1:5])
    lc, rest = props % 9, props // 9
    lp, pb = rest % 5, rest // 5
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": lp, "pb": pb}])
    start = decoder.decompress(stream[5:], max_length=header_length + 4)
    length, = struct.unpack("<I", start[:4])
    if length != header_length:
        raise ValueError(f"header length {length}, the first header says {header_length}")
    return start[4:4 + length]


def has_text(header, text):
    return text.encode("utf-16-le") in header
