# _hostlink through its Python interface, under the interpreter running this file (2.7 or 3.x).
# No hidraw nodes are needed: regular files stand in for device nodes where only the kernel's
# file calls matter (exclusive opens, reads), and the HID ioctls on them fail as they would on
# any file that is not a HID node.
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

MODULE_DIR = os.environ["HOSTLINK_MODULE_DIR"]
PY3 = sys.version_info[0] >= 3
SANITIZED = os.environ.get("HOSTLINK_SANITIZED") == "1"

# Imported in a directory of its own: the import creates the two logs in the current directory.
_import_dir = tempfile.mkdtemp(prefix="hostlink-import-")
os.chdir(_import_dir)
sys.path.insert(0, MODULE_DIR)
import _hostlink  # noqa: E402

TABLE = [
    ("GetDevice", "GetDevice(VendorID,ProductID)"),
    ("OpenDevice", "OpenDevice(path)"),
    ("CloseDevice", "CloseDevice(HANDLE)"),
    ("HidP_GetCaps", "GetCaps(HANDLE)"),
    ("ReadFile", "ReadFile(HANDLE,InputReportByteLength)"),
    ("ReadReport", "ReadReport(HANDLE,InputReportByteLength)"),
    ("HidD_GetFeature", "HidD_GetFeature(HANDLE,ReportID,FeatureReportByteLength)"),
    ("HidD_SetFeature", "HidD_SetFeature(HANDLE,String)"),
    ("HidD_GetInputReport", "HidD_GetInputReport(HANDLE,ReportID,InputReportByteLength)"),
    ("HidD_SetOutputReport", "HidD_SetOutputReport(HANDLE,String)"),
    ("HidD_GetSerialNumberString", "HidD_GetSerialNumberString(HANDLE)"),
]

# The parser's exception for each kind of bad argument (NUL in a path: TypeError before 3.5).
NUL_ERRORS = (TypeError, ValueError)


def run_script(code, cwd, extra_env=None):
    """Runs code in a fresh interpreter with the module importable; returns (status, out, err)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = MODULE_DIR
    env.update(extra_env or {})
    child = subprocess.Popen([sys.executable, "-c", code], cwd=cwd, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.communicate()
    return child.returncode, out, err


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hostlink-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def file_with(self, content, name="node"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def open(self, path):
        handle = _hostlink.OpenDevice(path)
        self.addCleanup(_hostlink.CloseDevice, handle)
        return handle


class Registration(unittest.TestCase):
    def test_functions_and_docstrings(self):
        self.assertIsNone(_hostlink.__doc__)
        for name, doc in TABLE:
            self.assertEqual(getattr(_hostlink, name).__doc__, doc, name)
        public = [n for n in vars(_hostlink) if not n.startswith("__")]
        if sys.version_info >= (3, 7):
            self.assertEqual(public, [n for n, _ in TABLE])  # registration order
        else:
            self.assertEqual(sorted(public), sorted(n for n, _ in TABLE))

    def test_import_created_empty_logs(self):
        self.assertTrue(os.path.isfile(os.path.join(_import_dir, "stdout.log")))
        self.assertTrue(os.path.isfile(os.path.join(_import_dir, "stderr.log")))


class Arguments(TempDirCase):
    BAD_CALLS = [
        # (function, args, kwargs, exception)
        ("GetDevice", (), {}, TypeError),
        ("GetDevice", (1,), {}, TypeError),
        ("GetDevice", (1, 2, 3), {}, TypeError),
        ("GetDevice", ("a", 1), {}, TypeError),
        ("GetDevice", (), {"VendorID": 1, "ProductID": 2}, TypeError),
        ("OpenDevice", (), {}, TypeError),
        ("OpenDevice", (5,), {}, TypeError),
        ("OpenDevice", ("/dev/x\0y",), {}, NUL_ERRORS),
        ("OpenDevice", (), {"path": "/dev/null"}, TypeError),
        ("CloseDevice", (2 ** 31,), {}, OverflowError),
        ("CloseDevice", (-2 ** 31 - 1,), {}, OverflowError),
        ("CloseDevice", ("1",), {}, TypeError),
        ("CloseDevice", (1, 2), {}, TypeError),
        ("HidP_GetCaps", (), {}, TypeError),
        ("ReadFile", (1,), {}, TypeError),
        ("ReadFile", (2 ** 31, 8), {}, OverflowError),
        ("ReadFile", (1, "8"), {}, TypeError),
        ("ReadReport", (1, 8, 9), {}, TypeError),
        ("HidD_GetFeature", (1, 2), {}, TypeError),
        ("HidD_GetFeature", (1, "x", 9), {}, TypeError),
        ("HidD_GetInputReport", (1, 2, None), {}, TypeError),
        ("HidD_SetFeature", (1, 5), {}, TypeError),
        ("HidD_SetOutputReport", (1,), {}, TypeError),
        ("HidD_SetOutputReport", (1,), {"String": b"x"}, TypeError),
        ("HidD_GetSerialNumberString", (None,), {}, TypeError),
    ]

    def test_parser_exceptions(self):
        for name, args, kwargs, error in self.BAD_CALLS:
            with self.assertRaises(error, msg="%s%r %r" % (name, args, kwargs)):
                getattr(_hostlink, name)(*args, **kwargs)

    def test_argument_errors_log_nothing(self):
        code = "\n".join([
            "import _hostlink",
            "calls = %r" % [(n, a, k) for n, a, k, _ in self.BAD_CALLS],
            "for name, args, kwargs in calls:",
            "    try:",
            "        getattr(_hostlink, name)(*args, **kwargs)",
            "    except (TypeError, ValueError, OverflowError):",
            "        pass",
            "    else:",
            "        raise SystemExit('no exception from %s' % name)",
        ])
        status, out, err = run_script(code, self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(read_bytes(os.path.join(self.dir, "stdout.log")), b"")
        self.assertEqual(read_bytes(os.path.join(self.dir, "stderr.log")), b"")

    def test_unsigned_units_keep_their_low_bits(self):
        # "HH" takes the low 16 bits: both calls see the same (absent) devices.
        self.assertEqual(_hostlink.GetDevice(0x1B464, 0x10001), _hostlink.GetDevice(0xB464, 0x0001))


class Handles(TempDirCase):
    def test_close_device_on_unknown_integers_closes_nothing(self):
        for value in (0, 1, 2, -1, 12345, 2 ** 31 - 1, -2 ** 31):
            self.assertIsNone(_hostlink.CloseDevice(value))
        os.fstat(0), os.fstat(1), os.fstat(2)  # still open

    def test_none_refcount_unchanged(self):
        if sys.version_info >= (3, 12):
            self.skipTest("None is immortal from 3.12 on")
        _hostlink.CloseDevice(-5)
        before = sys.getrefcount(None)
        for _ in range(10000):
            _hostlink.CloseDevice(-5)
        # The interpreter itself moves None's count by a few; a missing reference moves it by
        # one per call.
        self.assertLess(abs(sys.getrefcount(None) - before), 100)

    def test_open_and_close(self):
        path = self.file_with(b"")
        handle = _hostlink.OpenDevice(path)
        self.assertIsInstance(handle, int)
        self.assertIsNone(_hostlink.CloseDevice(handle))
        self.assertIsNone(_hostlink.CloseDevice(handle))  # already closed: still None
        _hostlink.CloseDevice(_hostlink.OpenDevice(path))  # free again
        if PY3:
            _hostlink.CloseDevice(_hostlink.OpenDevice(path.encode()))  # bytes, as GetDevice gives

    def test_second_open_refused_in_this_process_and_another(self):
        path = self.file_with(b"")
        handle = self.open(path)
        with self.assertRaises(SystemError):  # a failed call without an exception of its own
            _hostlink.OpenDevice(path)
        code = "\n".join([
            "import _hostlink",
            "try:",
            "    _hostlink.OpenDevice(%r)" % path,
            "except SystemError:",
            "    raise SystemExit(3)",
        ])
        status, _, err = run_script(code, self.dir)
        self.assertEqual(status, 3, err)
        _hostlink.CloseDevice(handle)
        status, _, err = run_script(code, self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(read_bytes(os.path.join(self.dir, "stdout.log")), b"")

    def test_a_handle_whose_number_went_to_another_file_is_not_used(self):
        mine = self.file_with(b"mine", "mine")
        theirs = self.file_with(b"theirs", "theirs")
        code = "\n".join([
            "import os, _hostlink",
            "h = _hostlink.OpenDevice(%r)" % mine,
            "os.close(h)",
            "fd = os.open(%r, os.O_RDONLY)" % theirs,
            "assert fd == h, (fd, h)",
            "for call in (lambda: _hostlink.ReadFile(h, 8), lambda: _hostlink.ReadReport(h, 8),",
            "             lambda: _hostlink.HidD_GetFeature(h, 1, 8)):",
            "    try:",
            "        call()",
            "    except SystemError:",
            "        pass",
            "    else:",
            "        raise SystemExit('a call used the other file')",
            "_hostlink.CloseDevice(h)",
            "assert os.read(fd, 16) == b'theirs'",  # still open, and nothing read from it
            "_hostlink.CloseDevice(_hostlink.OpenDevice(%r))" % mine,  # the claim went too
        ])
        status, _, err = run_script(code, self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(read_bytes(os.path.join(self.dir, "stdout.log")),
                         b"GetLastError:6\r\n" * 3)

    def test_get_device_returns_a_list(self):
        self.assertIsInstance(_hostlink.GetDevice(0xFFFF, 0xFFFE), list)


class Reads(TempDirCase):
    # (bytes the read delivers, length asked, expected ReadReport result)
    REPORTS = [
        (b"\x02\x03ABC" + b"\xee" * 59, 64, (2, b"ABC")),
        (b"\x01\x06\x10\xa1\xa2\xa3\xa4\xa5" + b"\0" * 56, 64, (1, b"\x10\xa1\xa2\xa3\xa4\xa5")),
        (b"\x01\x05\x10" + b"\x55" * 61, 64, None),
        (b"\x01\x03\x7e" + bytes(bytearray(range(1, 10))) + b"\xee" * 52, 64,
         (1, b"\x7e" + bytes(bytearray(range(1, 10))))),
        (b"\x01\x00\x20" + b"\x33" * 61, 64, (1, b"")),
        (b"\x00\x00" + b"\x33" * 62, 64, (0, b"")),
        (b"\x85\x01\x09" + b"\0" * 61, 64, (133, b"\x09")),
        # Never past the bytes read:
        (b"\x02\xff\x01\x02", 64, (2, b"\x01\x02")),
        (b"\x02\x05\x01\x02\x03\x04\x05\x06", 4, (2, b"\x01\x02")),
    ]

    def test_read_report_cases(self):
        for content, length, expected in self.REPORTS:
            handle = self.open(self.file_with(content, "report"))
            self.assertEqual(_hostlink.ReadReport(handle, length), expected, content)
            _hostlink.CloseDevice(handle)

    def test_read_file_returns_exactly_the_bytes_read(self):
        handle = self.open(self.file_with(b"\x01\x02\x03\x04\x05"))
        self.assertEqual(_hostlink.ReadFile(handle, 3), b"\x01\x02\x03")
        self.assertEqual(_hostlink.ReadFile(handle, 64), b"\x04\x05")
        self.assertEqual(_hostlink.ReadFile(handle, 64), b"")
        self.assertIsInstance(_hostlink.ReadFile(handle, 0), bytes)

    def test_memory_error_when_no_buffer(self):
        if SANITIZED:
            self.skipTest("an address-space limit starves the sanitizer's own shadow memory")
        path = self.file_with(b"\x01")
        code = "\n".join([
            "import resource, _hostlink",
            "h = _hostlink.OpenDevice(%r)" % path,
            "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))",
            "for call in (lambda: _hostlink.ReadFile(h, 0xFFFFFFFF),",
            "             lambda: _hostlink.ReadReport(h, 0xFFFFFFFF),",
            "             lambda: _hostlink.HidD_GetFeature(h, 1, 0xFFFFFFFF),",
            "             lambda: _hostlink.HidD_GetInputReport(h, 1, 0xFFFFFFFF)):",
            "    try:",
            "        call()",
            "    except MemoryError:",
            "        pass",
            "    else:",
            "        raise SystemExit('no MemoryError')",
        ])
        status, _, err = run_script(code, self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(read_bytes(os.path.join(self.dir, "stdout.log")), b"")


class ErrorLines(TempDirCase):
    def test_failed_calls_leave_exactly_their_error_lines_after_exit(self):
        self.file_with(b"stale", "stdout.log")
        self.file_with(b"stale", "stderr.log")
        path = self.file_with(b"\x02\x00")
        empty = self.file_with(b"", "empty")
        # Each call fails; the expected Windows error numbers follow in the same order.
        calls = [
            ("ReadFile", "(12345, 8)"),                    # not a handle the module opened
            ("HidD_GetSerialNumberString", "(12345,)"),
            ("HidP_GetCaps", "(h,)"),                      # a file is no HID node: ENOTTY
            ("HidD_GetSerialNumberString", "(h,)"),
            ("HidD_GetFeature", "(h, 5, 9)"),
            ("HidD_GetInputReport", "(h, 1, 0)"),          # no room for the report ID
            ("HidD_GetFeature", "(h, 1, 16384)"),          # longer than hidraw carries
            ("HidD_SetFeature", "(h, b'')"),               # hidraw refuses an empty report
            ("HidD_SetOutputReport", "(h, b'\\x01\\x02')"),
            ("ReadReport", "(h, 0)"),                      # a file: nothing read, no report ID
            ("ReadReport", "(e, 8)"),
        ]
        expected = [6, 6, 1, 1, 1, 87, 87, 87, 1, 38, 38]
        lines = ["import _hostlink",
                 "h = _hostlink.OpenDevice(%r)" % path,
                 "e = _hostlink.OpenDevice(%r)" % empty]
        for name, args in calls:
            lines += ["try:",
                      "    _hostlink.%s%s" % (name, args),
                      "except SystemError:",
                      "    pass",
                      "else:",
                      "    raise SystemExit('%s did not fail')" % name]
        lines.append("_hostlink.CloseDevice(h)")
        status, out, err = run_script("\n".join(lines), self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, b"")  # nothing reached the interpreter's own output
        want = b"".join(("GetLastError:%d\r\n" % n).encode("ascii") for n in expected)
        self.assertEqual(read_bytes(os.path.join(self.dir, "stdout.log")), want)
        self.assertEqual(read_bytes(os.path.join(self.dir, "stderr.log")), b"")

    def test_script_prints_stay_on_the_interpreter_output(self):
        status, out, err = run_script("import _hostlink\nprint('mine')", self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.strip(), b"mine")
        self.assertEqual(read_bytes(os.path.join(self.dir, "stdout.log")), b"")

    def test_unwritable_directory_still_imports(self):
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            gone = os.path.join(self.dir, "gone")
            os.mkdir(gone)
            code = "import os\nos.rmdir(%r)\nimport _hostlink\nprint(_hostlink.CloseDevice(3))" % gone
            status, out, err = run_script(code, gone)
        else:
            # Restored here, not through addCleanup: cleanups run after tearDown has removed the
            # folder, and chmod of a removed folder fails the test for every user but root.
            os.chmod(self.dir, 0o555)
            try:
                status, out, err = run_script(
                    "import _hostlink\nprint(_hostlink.CloseDevice(3))", self.dir)
            finally:
                os.chmod(self.dir, 0o755)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.strip(), b"None")


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(_import_dir, ignore_errors=True)
