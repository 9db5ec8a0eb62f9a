#!/usr/bin/env python3
"""The Windows resources of the built shell: icon group, version information, manifest.

    check_windows_resources.py EXE ICO VERSION
"""
import pathlib
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

import pefile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import images  # noqa: E402

EXE, ICO, VERSION = sys.argv[1:4]
del sys.argv[1:4]

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG = 1033


def resources(pe):
    """{type: {id: [(language, bytes)]}}"""
    out = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            for lang in entry.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                out.setdefault(kind.id, {}).setdefault(entry.id, []).append((lang.id, data))
    return out


class WindowsResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)
        cls.res = resources(cls.pe)

    def test_every_resource_is_english_us(self):
        for kind, entries in self.res.items():
            for rid, langs in entries.items():
                self.assertEqual([lang for lang, _ in langs], [LANG], (kind, rid))

    def test_icon_group_holds_the_seven_icon_images(self):
        self.assertEqual(list(self.res[RT_GROUP_ICON]), [32512])
        group = self.res[RT_GROUP_ICON][32512][0][1]
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 7))
        ico = images.ico_entries(pathlib.Path(ICO).read_bytes())
        sizes = []
        for i in range(count):
            w, h, colours, _, planes, bpp, size, rid = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            sizes.append(w or 256)
            self.assertEqual(rid, i + 1)
            self.assertEqual(bpp, 32)
            image = self.res[RT_ICON][rid][0][1]
            self.assertEqual(len(image), size)
            self.assertNotEqual(image[:8], images.PNG_SIGNATURE, "a bitmap, not PNG")
            self.assertEqual(image, ico[i]["image"], f"image {rid} is the ICO's entry, unchanged")
        self.assertEqual(sizes, [16, 24, 32, 48, 64, 128, 256])
        self.assertEqual(sorted(self.res[RT_ICON]), list(range(1, 8)))

    def test_fixed_version_information(self):
        major, minor, patch = (int(x) for x in VERSION.split("."))
        ms, ls = (major << 16) | minor, patch << 16
        v = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((v.FileVersionMS, v.FileVersionLS), (ms, ls))
        self.assertEqual((v.ProductVersionMS, v.ProductVersionLS), (ms, ls))
        self.assertEqual((v.FileFlagsMask, v.FileFlags), (0x3F, 0))
        self.assertEqual(v.FileOS, 0x40004)
        self.assertEqual((v.FileType, v.FileSubtype), (1, 0))
        self.assertEqual((v.FileDateMS, v.FileDateLS), (0, 0))

    def test_string_table_and_translation(self):
        tables = []
        translations = []
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                tables += [(t.LangID, {k.decode(): v.decode("utf-8") for k, v in t.entries.items()})
                           for t in info.StringTable]
            elif info.Key == b"VarFileInfo":
                translations += [v.entry for v in info.Var]
        self.assertEqual(tables, [(b"000004b0", {
            "CompanyName": "malvek",
            "FileDescription": "МАЛВЕК",
            "FileVersion": VERSION,
            "ProductName": "МАЛВЕК",
            "ProductVersion": VERSION,
        })])
        self.assertEqual(translations, [{b"Translation": "0x0000 0x04b0"}])

    def test_manifest_asks_for_common_controls_6_and_per_monitor_v2_dpi_only(self):
        self.assertEqual(list(self.res[RT_MANIFEST]), [1])
        root = ET.fromstring(self.res[RT_MANIFEST][1][0][1])
        ns = "{urn:schemas-microsoft-com:asm.v1}"
        v3 = "{urn:schemas-microsoft-com:asm.v3}"
        self.assertEqual(root.tag, ns + "assembly")
        self.assertEqual([child.tag for child in root], [ns + "dependency", v3 + "application"],
                         "no execution level or compatibility")
        identities = root.findall(f"{ns}dependency/{ns}dependentAssembly/{ns}assemblyIdentity")
        self.assertEqual(len(identities), 1)
        self.assertEqual(identities[0].attrib, {
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        })
        settings = root.find(f"{v3}application/{v3}windowsSettings")
        self.assertIsNotNone(settings)
        values = {child.tag: child.text.strip() for child in settings}
        # Windows 10 1703 and later read dpiAwareness (its first value they know); older ones
        # read dpiAware, where "true/pm" is per monitor.
        self.assertEqual(values, {
            "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware": "true/pm",
            "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness": "PerMonitorV2, PerMonitor",
        })
        text = self.res[RT_MANIFEST][1][0][1].decode("utf-8")
        for word in ("requestedExecutionLevel", "compatibility", "gdiScaling"):
            self.assertNotIn(word, text)

if __name__ == "__main__":
    unittest.main(verbosity=2)
