"""The devices and cases of the HID tests against real hidraw nodes.

A case is a uhid script (run by keelflash-uhid), client code run by the interpreter under test
with _hostlink importable, and the lines the client must print. In scripts and client code,
{W} is the case's folder (also the client's working folder, where the module keeps its logs)
and {NODE:name} the hidraw node of device `name`.
"""

# The device the monitor watches: input reports ID 1, 2 and 0x85 (63 bytes each), output report
# ID 3 (63 bytes) and feature report ID 5 (8 bytes): lengths 64, 64 and 9 with the ID byte.
WATCHED = ("06 00 ff 09 01 a1 01 15 00 26 ff 00 75 08"
           " 85 01 09 02 95 3f 81 02"
           " 85 02 09 03 95 3f 81 02"
           " 85 85 09 06 95 3f 81 02"
           " 85 03 09 04 95 3f 91 02"
           " 85 05 09 05 95 08 b1 02"
           " c0")
# Two top-level collections: ID 1 input (8 bytes) and ID 4 feature (2 bytes) in the first, ID 2
# input (16 bytes) and ID 3 output (4 bytes) in the second.
TWO_COLLECTIONS = ("06 00 ff 15 00 26 ff 00 75 08"
                   " 09 01 a1 01 85 01 09 10 95 08 81 02 85 04 09 11 95 02 b1 02 c0"
                   " 09 02 a1 01 85 02 09 20 95 10 81 02 85 03 09 21 95 04 91 02 c0")

# Reports of each kind with lengths of their own: input ID 1 (63 bytes) and ID 2 (7 bytes), output
# ID 3 (7 bytes), feature ID 5 (8 bytes): lengths 64, 8 and 9 with the ID byte.
MIXED = ("06 00 ff 09 01 a1 01 15 00 26 ff 00 75 08"
         " 85 01 09 02 95 3f 81 02"
         " 85 02 09 03 95 07 81 02"
         " 85 03 09 04 95 07 91 02"
         " 85 05 09 05 95 08 b1 02"
         " c0")

# No Report ID item: one input, one output and one feature report of 8 bytes each, so 9 bytes
# each with the report ID byte 0 that Windows puts first.
NO_IDS = ("06 00 ff 09 01 a1 01 15 00 26 ff 00 75 08 95 08"
          " 09 02 81 02 09 03 91 02 09 04 b1 02 c0")
# A feature report (ID 5, 2 bytes) and no input report at all: input report length 0.
FEATURE_ONLY = "06 00 ff 09 01 a1 01 15 00 26 ff 00 75 08 85 05 95 02 09 04 b1 02 c0"


def create(name, descriptor=WATCHED, vendor="b464", product="0001", serial=None):
    serial = "SN-" + name.upper() if serial is None else serial
    return "create %s vendor=%s product=%s serial=%s rdesc %s" % (name, vendor, product, serial,
                                                                 descriptor)


def report(*head, **kwargs):
    """An input line: the given bytes, then zeros up to the report's 64 bytes (the kernel drops
    reports shorter than the descriptor says)."""
    size = kwargs.get("size", 64)
    data = list(head) + [0] * (size - len(head))
    return " ".join("%02x" % b for b in data[:size])


CLIENT_PRELUDE = r'''
from __future__ import print_function
import os, sys, time
sys.path.insert(0, os.environ["HOSTLINK_DIR"])
import _hostlink as h
W = os.environ["W"]
def hx(data):
    return "None" if data is None else " ".join("%02x" % c for c in bytearray(data))
def touch(name):
    open(os.path.join(W, name), "w").close()
def fails(call, *args):
    try:
        call(*args)
    except SystemError:
        return True
    return False
def text(value):
    return value if isinstance(value, str) else value.decode("utf-8") if isinstance(value, bytes) else value.encode("utf-8")
def listing(v=0xB464, p=0x0001):
    return [(text(serial), text(path)) for serial, path in h.GetDevice(v, p)]
'''

CASES = []

# What the module and the monitor say of a node of the family that the user may not open (a
# regular expression; {NODE:w} is the node of device w).
REFUSED_NODE_LINE = (r"hostlink: {NODE:w} \(a device of vendor 0xB464\) cannot be opened: "
                     r"permission denied \(error 5\); install the udev rule "
                     r"\S*/70-keelflash-hidraw\.rules and re-plug the device\n")


def case(name, devices, script, client, expected, log="", errors="", as_nobody=False):
    """errors: a regular expression that stderr.log must match whole."""
    CASES.append(dict(name=name, devices=devices, script=script, client=client,
                      expected=expected, log=log, errors=errors, as_nobody=as_nobody))


case("GetDevice lists nothing for identifiers no device has",
     [create("other", product="0002")], [],
     'print(h.GetDevice(0x1234, 0x5678))\nprint(len(h.GetDevice(0xB464, 0x0002)))',
     ["[]", "1"])

case("GetDevice lists two devices in enumeration order, by the low 16 bits of the identifiers",
     [create("a"), create("b"), create("c", product="0002")], [],
     'print(listing())\nprint(listing(0x1B464, 0x10001) == listing())\n'
     'print([type(s).__name__ for s, p in h.GetDevice(0xB464, 1)])',
     ["[('SN-A', '{NODE:a}'), ('SN-B', '{NODE:b}')]", "True", "['unicode', 'unicode']|['str', 'str']"])

case("GetDevice leaves out a device held open; OpenDevice twice fails without an error line",
     [create("a"), create("b")], [],
     'x = h.OpenDevice(b"{NODE:a}")\nprint(listing())\nprint(fails(h.OpenDevice, "{NODE:a}"))\n'
     'print(h.CloseDevice(x))\nprint(len(listing()))\nprint(h.CloseDevice(x))',
     ["[('SN-B', '{NODE:b}')]", "True", "None", "2", "None"], log="")

case("HidP_GetCaps gives the 64-byte record with the descriptor's report lengths",
     [create("w"), create("two", TWO_COLLECTIONS, product="0003")], [],
     'import struct\n'
     'for node in ("{NODE:w}", "{NODE:two}"):\n'
     '    x = h.OpenDevice(node)\n    caps = h.HidP_GetCaps(x)\n'
     '    print(len(caps), struct.unpack("<5H", caps[:10]))\n    h.CloseDevice(x)',
     ["64 (1, 65280, 64, 64, 9)", "64 (1, 65280, 17, 5, 3)"])

case("HidD_GetSerialNumberString with a serial, and failing without one",
     [create("a", serial="KF-0042"), create("n", product="0002", serial="")], [],
     'x = h.OpenDevice("{NODE:a}")\nprint(text(h.HidD_GetSerialNumberString(x)))\n'
     'y = h.OpenDevice("{NODE:n}")\nprint(fails(h.HidD_GetSerialNumberString, y))\n'
     'h.CloseDevice(y)\n'
     'print(listing(0xB464, 2))',
     ["KF-0042", "True", "[('', '{NODE:n}')]"], log="GetLastError:*\r\n")

case("ReadFile and ReadReport split real input reports",
     [create("w")],
     ["wait-file {W}/opened",
      "input w " + report(0x02, 0x03, 0x41, 0x42, 0x43),
      "input w " + report(0x02, 0x03, 0x41, 0x42, 0x43),
      "input w " + report(0x01, 0x06, 0x10, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5),
      "input w " + report(0x01, 0x05, 0x10, 0x55),
      "input w " + report(0x01, 0x03, 0x7E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10),
      "input w " + report(0x01, 0x00, 0x20),
      "input w " + report(0x85, 0x02, 0x61, 0x62)],
     'x = h.OpenDevice("{NODE:w}")\ntouch("opened")\n'
     'raw = h.ReadFile(x, 64)\nprint(len(raw), hx(raw[:6]))\n'
     'for _ in range(6):\n'
     '    r = h.ReadReport(x, 64)\n'
     '    print("None" if r is None else "%d %s" % (r[0], hx(r[1])))',
     ["64 02 03 41 42 43 00", "2 41 42 43", "1 10 a1 a2 a3 a4 a5", "None",
      "1 7e 01 02 03 04 05 06 07 08 09", "1 ", "133 61 62"])

case("Feature, input and output reports over the control channel",
     [create("w")],
     ["on-get w feature 5 reply 05 01 02 03 04 05 06 07 08",
      "on-get w input 1 reply " + report(0x01, 0x02, 0xAA, 0xBB),
      "on-get w feature 6 error 5",
      "touch {W}/answers",
      "expect w set-feature 05 11 22 33 44 55 66 77 88",
      "expect w output " + report(0x03, 0xAA, 0xBB, 0xCC)],
     'x = h.OpenDevice("{NODE:w}")\n'
     'while not os.path.exists(os.path.join(W, "answers")): time.sleep(0.02)\n'
     'print(hx(h.HidD_GetFeature(x, 5, 9)))\n'
     'print(hx(h.HidD_GetInputReport(x, 1, 64)[:5]), len(h.HidD_GetInputReport(x, 1, 64)))\n'
     'print(hx(h.HidD_SetFeature(x, b"\\x05\\x11\\x22\\x33\\x44\\x55\\x66\\x77\\x88")))\n'
     'print(hx(h.HidD_SetOutputReport(x, b"\\x03\\xaa\\xbb\\xcc" + b"\\x00" * 60)[:5]))\n'
     'print(fails(h.HidD_GetFeature, x, 6, 9))',
     ["05 01 02 03 04 05 06 07 08", "01 02 aa bb 00 64", "05 11 22 33 44 55 66 77 88",
      "03 aa bb cc 00", "True"], log="GetLastError:1117\r\n")

case("Report lengths as on Windows: sets take the record's length, reads come at the input length",
     [create("m", MIXED, product="0005")],
     ["on-get m feature 5 reply 05 a1 a2 a3 a4 a5 a6 a7 a8",
      "wait-file {W}/opened",
      "input m " + report(0x02, 1, 2, 3, 4, 5, 6, 7, size=8),
      "input m " + report(0x01, 0x3E, size=64),
      # A longer buffer is cut to the report's length; a shorter one never reaches the device.
      "expect m set-feature 05 01 02 03 04 05 06 07 08",
      "expect m output 03 11 12 13 14 15 16 17"],
     'import struct\nx = h.OpenDevice("{NODE:m}")\n'
     'print(struct.unpack("<3H", h.HidP_GetCaps(x)[4:10]))\ntouch("opened")\n'
     'r = h.ReadFile(x, 64)\nprint(len(r), hx(r[:10]), r[8:] == b"\\x00" * 56)\n'
     'r = h.ReadReport(x, 64)\nprint(r[0], len(r[1]))\n'
     'print(fails(h.HidD_SetFeature, x, b"\\x05" + b"\\xee" * 7))\n'
     'print(len(h.HidD_SetFeature(x, b"\\x05\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x09\\x0a\\x0b")))\n'
     'print(fails(h.HidD_SetOutputReport, x, b"\\x03" + b"\\xee" * 6))\n'
     'print(len(h.HidD_SetOutputReport(x, b"\\x03" + bytes(bytearray(range(0x11, 0x24))))))\n'
     # Gets ask for the length they are given, longer or shorter.
     'print(hx(h.HidD_GetFeature(x, 5, 12)))\nprint(hx(h.HidD_GetFeature(x, 5, 4)))',
     ["(64, 8, 9)", "64 02 01 02 03 04 05 06 07 00 00 True", "1 62", "True", "12", "True", "20",
      "05 a1 a2 a3 a4 a5 a6 a7 a8 00 00 00", "05 a1 a2 a3"], log="GetLastError:87\r\n" * 2)

case("A device unplugged under a waiting read: the error line with 1167, then a fresh try",
     [create("w")],
     ["wait-file {W}/opened", "wait-ms 300", "destroy w"],
     'x = h.OpenDevice("{NODE:w}")\ntouch("opened")\n'
     'print(fails(h.ReadReport, x, 64))\nprint(fails(h.ReadFile, x, 64))\nprint(listing())\n'
     'h.CloseDevice(x)',
     ["True", "True", "[]"], log="GetLastError:1167\r\nGetLastError:1167\r\n")

case("A device without report IDs: ReadFile and ReadReport get the report ID 0 in front",
     [create("n", NO_IDS, product="0004")],
     ["wait-file {W}/opened",
      "input n " + report(0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, size=8),
      "input n " + report(0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, size=8),
      "input n " + report(0x03, 0x61, 0x62, 0x63, size=8)],
     'import struct\nx = h.OpenDevice("{NODE:n}")\n'
     'print(struct.unpack("<3H", h.HidP_GetCaps(x)[4:10]))\ntouch("opened")\n'
     'print(hx(h.ReadFile(x, 9)))\nprint(hx(h.ReadFile(x, 64)))\n'
     'r = h.ReadReport(x, 9)\nprint("%d %s" % (r[0], hx(r[1])))',
     ["(9, 9, 9)", "00 41 42 43 44 45 46 47 48", "00 41 42 43 44 45 46 47 48", "0 61 62 63"])

case("A device without report IDs: feature and input reports, set feature and output, ID 0 first",
     [create("n", NO_IDS, product="0004")],
     ["on-get n feature 0 reply 11 22 33 44 55 66 77 88",
      "on-get n input 0 reply a1 a2 a3 a4 a5 a6 a7 a8",
      "touch {W}/answers",
      # What the device receives: usbhid leaves the report number 0 off the wire.
      "expect n set-feature 01 02 03 04 05 06 07 08",
      "expect n output 0a 0b 0c 0d 0e 0f 10 11"],
     'x = h.OpenDevice("{NODE:n}")\n'
     'while not os.path.exists(os.path.join(W, "answers")): time.sleep(0.02)\n'
     'print(hx(h.HidD_GetFeature(x, 0, 9)))\nprint(hx(h.HidD_GetInputReport(x, 0, 9)))\n'
     'print(hx(h.HidD_SetFeature(x, b"\\x00\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08")))\n'
     'print(hx(h.HidD_SetOutputReport(x, b"\\x00\\x0a\\x0b\\x0c\\x0d\\x0e\\x0f\\x10\\x11")))',
     ["00 11 22 33 44 55 66 77 88", "00 a1 a2 a3 a4 a5 a6 a7 a8",
      "00 01 02 03 04 05 06 07 08", "00 0a 0b 0c 0d 0e 0f 10 11"])

case("A read buffer shorter than the input report length fails with 1784 and loses no report",
     [create("n", NO_IDS, product="0004"), create("w")],
     ["wait-file {W}/opened",
      "input n " + report(0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, size=8),
      "input w " + report(0x02, 0x01, 0x7A),
      "wait-ms 300", "touch {W}/sent"],
     'x = h.OpenDevice("{NODE:n}")\ny = h.OpenDevice("{NODE:w}")\ntouch("opened")\n'
     'while not os.path.exists(os.path.join(W, "sent")): time.sleep(0.02)\n'
     'print(fails(h.ReadFile, x, 8), fails(h.ReadFile, x, 0), fails(h.ReadReport, x, 0),'
     ' fails(h.ReadFile, y, 63))\n'
     'print(hx(h.ReadFile(x, 9)))\nprint(h.ReadReport(y, 64) == (2, b"\\x7a"))',
     ["True True True True", "00 41 42 43 44 45 46 47 48", "True"],
     log="GetLastError:1784\r\n" * 4)

case("A handle whose number the kernel gave to another file fails with 6 and closes nothing",
     [create("n", NO_IDS, product="0004")],
     ["wait-file {W}/reopened",
      "input n " + report(0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, size=8)],
     'x = h.OpenDevice("{NODE:n}")\nos.close(x)\n'
     'fd = os.open(os.path.join(W, "other"), os.O_RDWR | os.O_CREAT)\nprint(fd == x)\n'
     'print(fails(h.ReadFile, x, 9), fails(h.HidD_GetFeature, x, 0, 9),'
     ' fails(h.HidD_SetOutputReport, x, b"\\x00" * 9), fails(h.HidP_GetCaps, x))\n'
     'h.CloseDevice(x)\nos.write(fd, b"still open")\nos.close(fd)\n'
     'y = h.OpenDevice("{NODE:n}")\ntouch("reopened")\nprint(hx(h.ReadFile(y, 9)))\n'
     'print(open(os.path.join(W, "other")).read())',
     ["True", "True True True True", "00 51 52 53 54 55 56 57 58", "still open"],
     log="GetLastError:6\r\n" * 4)

case("A user who may not open the device: GetDevice lists nothing and says why once in stderr.log",
     [create("w"), create("other", vendor="1234")], [],
     'print(listing())\nprint(listing())\nprint(fails(h.OpenDevice, "{NODE:w}"))',
     ["[]", "[]", "True"], errors=REFUSED_NODE_LINE, as_nobody=True)
