"""Small readers for the image files the tests look at: PNG (8-bit RGBA) and ICO."""
import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_chunks(data):
    if data[:8] != PNG_SIGNATURE:
        raise ValueError("not a PNG file")
    pos = 8
    chunks = []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise ValueError(f"bad CRC in chunk {kind!r}")
        chunks.append((kind.decode("ascii"), body))
        pos += 12 + length
    return chunks


def decode_png(data):
    """(width, height, RGBA bytes) of a non-interlaced 8-bit RGBA PNG."""
    chunks = png_chunks(data)
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("not 8-bit RGBA without interlacing")
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == "IDAT"))
    stride = width * 4
    out = bytearray()
    previous = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif kind != 0:
                raise ValueError(f"unknown filter {kind}")
        out += line
        previous = line
    return width, height, bytes(out)


def ico_entries(data):
    """The entries of an ICO file: dicts with size, bpp, the image bytes and whether they are PNG."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    entries = []
    for i in range(count):
        w, h, colours, _, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[offset:offset + size]
        entries.append({"width": w or 256, "height": h or 256, "bpp": bpp, "planes": planes,
                        "image": image, "png": image[:8] == PNG_SIGNATURE, "directory": data[6 + 16 * i:6 + 16 * i + 12]})
    return entries


def ico_bitmap_rgba(entry):
    """Top-down RGBA bytes of a 32-bpp bitmap icon entry."""
    image = entry["image"]
    header, width, height2, planes, bits, compression = struct.unpack_from("<IiiHHI", image, 0)
    if bits != 32 or compression != 0 or width != entry["width"] or height2 != 2 * entry["height"]:
        raise ValueError("not an uncompressed 32-bpp bitmap of the entry's size")
    pixels = image[header:header + width * entry["height"] * 4]
    out = bytearray()
    for row in reversed(range(entry["height"])):
        for col in range(width):
            b, g, r, a = pixels[(row * width + col) * 4:(row * width + col + 1) * 4]
            out += bytes((r, g, b, a))
    return bytes(out)
