#!/usr/bin/env python3
"""The window program's compiled resources (keelflash/res/Keelflash.rc through windres): both
dialog templates field by field, the string, the icon, the manifest and the version block.

    resources.py RESOURCES.res
"""
import struct
import sys
import unittest

RT_ICON, RT_DIALOG, RT_STRING, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 6, 14, 16, 24
CHINESE_PRC = 0x0804
BUTTON, EDIT, STATIC = 0x80, 0x81, 0x82


def read_name(data, at):
    if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    text = ""
    while True:
        (unit,) = struct.unpack_from("<H", data, at)
        at += 2
        if unit == 0:
            return text, at
        text += chr(unit)


def align(at, boundary=4):
    return (at + boundary - 1) & ~(boundary - 1)


def resources(path):
    data = open(path, "rb").read()
    found = {}
    at = 0
    while at < len(data):
        size, header = struct.unpack_from("<II", data, at)
        kind, next_at = read_name(data, at + 8)
        name, next_at = read_name(data, next_at)
        next_at = align(next_at)
        _, _, language, _, _ = struct.unpack_from("<IHHII", data, next_at)
        if size:
            found[(kind, name)] = (language, data[at + header : at + header + size])
        at = align(at + header + size)
    return found


def parse_dialog(body):
    version, signature, _, exstyle, style, count, x, y, cx, cy = struct.unpack_from(
        "<HHIIIHhhhh", body, 0)
    assert (version, signature) == (1, 0xFFFF), "not an extended dialog template"
    at = 26
    menu, at = read_name(body, at)
    window_class, at = read_name(body, at)
    caption, at = read_name(body, at)
    point, weight, italic, charset = struct.unpack_from("<HHBB", body, at)
    face, at = read_name(body, at + 6)
    dialog = dict(style=style, exstyle=exstyle, rect=(x, y, cx, cy), menu=menu,
                  window_class=window_class, caption=caption,
                  font=(point, face, weight, italic, charset), controls=[])
    for _ in range(count):
        at = align(at)
        _, cexstyle, cstyle, cx_, cy_, ccx, ccy, cid = struct.unpack_from("<IIIhhhhi", body, at)
        kind, at = read_name(body, at + 24)
        text, at = read_name(body, at)
        (extra,) = struct.unpack_from("<H", body, at)
        at += 2 + extra
        dialog["controls"].append(dict(id=cid, kind=kind, text=text, rect=(cx_, cy_, ccx, ccy),
                                       style=cstyle, exstyle=cexstyle))
    return dialog


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.found = resources(sys.argv[1])

    def dialog(self, number):
        language, body = self.found[(RT_DIALOG, number)]
        self.assertEqual(language, CHINESE_PRC)
        return parse_dialog(body)

    def check_dialog(self, number, caption, rect, style, exstyle, controls):
        dialog = self.dialog(number)
        self.assertEqual(dialog["caption"], caption)
        self.assertEqual(dialog["rect"], rect)
        self.assertEqual(dialog["style"], style)
        self.assertEqual(dialog["exstyle"], exstyle)
        self.assertEqual(dialog["menu"], "")
        self.assertEqual(dialog["window_class"], "")
        self.assertEqual(dialog["font"], (9, "MS Shell Dlg", 0, 0, 1))
        # windres writes class names in upper case; Windows looks them up regardless of case.
        got = [(c["id"], c["kind"].lower() if isinstance(c["kind"], str) else c["kind"],
                c["text"], c["rect"], c["style"], c["exstyle"]) for c in dialog["controls"]]
        self.assertEqual(got, controls)

    def test_about_box(self):
        self.check_dialog(100, "关于 Keelflash", (0, 0, 170, 62), 0x80C800C8, 0, [
            (-1, STATIC, 128, (14, 14, 21, 20), 0x50000003, 0),
            (-1, STATIC, "Keelflash，1.0 版", (42, 14, 114, 8), 0x50020080, 0),
            (1, BUTTON, "确定", (113, 41, 50, 14), 0x50030001, 0),
        ])

    def test_main_dialog(self):
        self.check_dialog(102, "Velmo905 Pro 升级软件V1.0", (0, 0, 322, 69), 0x90CC0048,
                          0x00040000, [
            (1000, BUTTON, "升级", (15, 16, 50, 14), 0x50010000, 0),
            (-1, BUTTON, "", (7, 5, 308, 56), 0x50000007, 0),
            (1010, EDIT, "", (74, 16, 232, 14), 0x58810080, 0),
            (1012, "msctls_progress32", "", (14, 39, 292, 14), 0x50800000, 0),
        ])

    def test_about_string_is_the_only_string(self):
        strings = {k: v for k, v in self.found.items() if k[0] == RT_STRING}
        self.assertEqual(list(strings), [(RT_STRING, 101 // 16 + 1)])
        language, body = strings[(RT_STRING, 7)]
        self.assertEqual(language, CHINESE_PRC)
        at, table = 0, []
        while at < len(body):
            (length,) = struct.unpack_from("<H", body, at)
            table.append(body[at + 2 : at + 2 + 2 * length].decode("utf-16-le"))
            at += 2 + 2 * length
        self.assertEqual(table[101 % 16], "关于 Keelflash(&A)...")
        self.assertEqual([t for i, t in enumerate(table) if i != 101 % 16 and t], [])

    def test_icon_is_one_48_pixel_32_bit_image(self):
        _, group = self.found[(RT_GROUP_ICON, 128)]
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((kind, count), (1, 1))
        width, height, _, _, _, bits, _, image = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((width, height, bits), (48, 48, 32))
        self.assertIn((RT_ICON, image), self.found)

    def test_manifest(self):
        _, body = self.found[(RT_MANIFEST, 1)]
        text = body.decode("utf-8")
        for piece in ('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
                      'processorArchitecture="x86"', 'level="asInvoker" uiAccess="false"',
                      ">true</dpiAware>"):
            self.assertIn(piece, text)

    def test_version_block(self):
        _, body = self.found[(RT_VERSION, 1)]
        fixed = body.find(struct.pack("<I", 0xFEEF04BD))
        self.assertGreater(fixed, 0)
        (_, _, file_ms, file_ls, product_ms, product_ls, _, _, os_, file_type, _, _, _) = \
            struct.unpack_from("<13I", body, fixed)
        self.assertEqual((file_ms, file_ls, product_ms, product_ls),
                         (0x00010000, 0x00000001, 0x00010000, 0x00000001))
        self.assertEqual((os_, file_type), (0x40004, 1))
        text = body.decode("utf-16-le", errors="replace")
        for key, value in (("FileDescription", "Keelflash"), ("InternalName", "Keelflash.exe"),
                           ("OriginalFilename", "Keelflash.exe"), ("FileVersion", "1.0.0.1"),
                           ("ProductVersion", "1.0.0.1")):
            self.assertRegex(text, key + "\x00+" + value.replace(".", r"\.") + "\x00")
        self.assertIn("080404B0", text)
        self.assertIn(struct.pack("<HH", 0x0804, 1200), body)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
