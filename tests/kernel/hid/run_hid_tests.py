#!/usr/bin/python3
"""Inside the VM: _hostlink (one interpreter) or hostlink-monitor against real hidraw nodes
made by keelflash-uhid.

    run_hid_tests.py module UHID INTERPRETER MODULE_DIR
    run_hid_tests.py monitor UHID HOSTLINK_MONITOR
"""
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hid_cases  # noqa: E402
from hid_cases import create, report  # noqa: E402

failures = 0


def check(what, good, detail=""):
    global failures
    print(("ok - " if good else "not ok - ") + what)
    if not good:
        failures += 1
        for line in detail.splitlines():
            print("#   " + line)
    sys.stdout.flush()


class Uhid:
    """keelflash-uhid fed a script; knows the nodes of the devices it created."""

    def __init__(self, uhid, work, lines):
        path = os.path.join(work, "devices.uhid")
        with open(path, "w") as script:
            script.write("\n".join(lines + ["wait-file %s/done within 60000" % work]) + "\n")
        self.work = work
        self.process = subprocess.Popen([uhid, path], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, universal_newlines=True)
        self.nodes = {}
        self.lines = []
        self.created = threading.Event()
        self.count = sum(1 for line in lines if line.startswith("create "))
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            words = line.split()
            if len(words) == 3 and words[0] == "created":
                self.nodes[words[1]] = words[2]
                if len(self.nodes) == self.count:
                    self.created.set()
        self.created.set()

    def wait_created(self):
        self.created.wait(30)
        return len(self.nodes) == self.count

    def finish(self):
        open(os.path.join(self.work, "done"), "w").close()
        try:
            _, errors = self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, errors = self.process.communicate()
        self.reader.join()
        return self.process.returncode, errors


def fill(text, work, nodes):
    text = text.replace("{W}", work)
    return re.sub(r"\{NODE:(\w+)\}", lambda m: nodes.get(m.group(1), "?"), text)


def log_matches(pattern, data):
    regex = re.escape(pattern).replace(r"\*", r"-?\d+")
    return re.fullmatch(regex, data) is not None


# Root opens every node whatever its mode: cases about the rights of an ordinary user run their
# client as nobody.
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def reachable_as_nobody(path):
    return subprocess.call(AS_NOBODY + ["test", "-r", path]) == 0


def run_module_case(uhid, interpreter, module_dir, spec):
    if spec.get("as_nobody") and not reachable_as_nobody(interpreter):
        print("ok - %s # SKIP %s cannot be run by nobody" % (spec["name"], interpreter))
        return
    work = tempfile.mkdtemp(prefix="hid-case.")
    os.chmod(work, 0o777 if spec.get("as_nobody") else 0o755)
    devices = Uhid(uhid, work, spec["devices"] + [fill(line, work, {}) for line in spec["script"]])
    if not devices.wait_created():
        devices.finish()
        check(spec["name"], False, "the uhid devices did not appear:\n" + "\n".join(devices.lines))
        return
    code = hid_cases.CLIENT_PRELUDE + fill(spec["client"], work, devices.nodes) + "\n"
    environment = dict(os.environ, HOSTLINK_DIR=module_dir, W=work)
    try:
        prefix = AS_NOBODY if spec.get("as_nobody") else []
        client = subprocess.run(prefix + [interpreter, "-c", code], cwd=work, env=environment,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60,
                                universal_newlines=True)
        output, status = client.stdout, client.returncode
    except subprocess.TimeoutExpired as expired:
        output, status = (expired.stdout or "") + "\n(timed out)", -1
    uhid_status, uhid_errors = devices.finish()
    expected = [fill(line, work, devices.nodes) for line in spec["expected"]]
    got = output.splitlines()
    lines_good = status == 0 and len(got) == len(expected) and all(
        g in e.split("|") if "|" in e else g == e for g, e in zip(got, expected))
    log = open(os.path.join(work, "stdout.log"), "rb").read().decode("latin-1") \
        if os.path.exists(os.path.join(work, "stdout.log")) else None
    log_good = spec["log"] is None or (log is not None and log_matches(spec["log"], log))
    errors_path = os.path.join(work, "stderr.log")
    errors = open(errors_path, "rb").read().decode("latin-1") \
        if os.path.exists(errors_path) else None
    wanted_errors = fill(spec["errors"], work, devices.nodes)
    errors_good = errors is not None and re.fullmatch(wanted_errors, errors) is not None
    check(spec["name"], lines_good and log_good and errors_good and uhid_status == 0,
          "client status %s, output:\n%s\nexpected:\n%s\nstdout.log: %r (expected %r)\n"
          "stderr.log: %r (expected %r)\nuhid status %s: %s" % (
              status, output, "\n".join(expected), log, spec["log"], errors, wanted_errors,
              uhid_status, uhid_errors))


def run_monitor_case(uhid, monitor, name, devices_lines, script, stdin, expected, status,
                     errors_pattern=None, as_nobody=False):
    work = tempfile.mkdtemp(prefix="monitor-case.")
    devices = Uhid(uhid, work, devices_lines + [fill(line, work, {}) for line in script])
    if not devices.wait_created():
        devices.finish()
        check(name, False, "the uhid devices did not appear")
        return
    try:
        watcher = subprocess.run((AS_NOBODY if as_nobody else []) + [monitor], cwd=work, input=stdin.encode(), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=30)
        output, code, errors = watcher.stdout, watcher.returncode, watcher.stderr
    except subprocess.TimeoutExpired as expired:
        output, code, errors = expired.stdout or b"", "timed out", b""
    uhid_status, uhid_errors = devices.finish()
    wanted = fill(expected, work, devices.nodes).encode("latin-1")
    errors_good = errors_pattern is None or re.fullmatch(
        fill(errors_pattern, work, devices.nodes).encode("latin-1"), errors) is not None
    check(name, output == wanted and code == status and errors_good and uhid_status == 0,
          "monitor status %s (expected %s), output %r\nexpected %r\nstderr %r\nuhid %s %s" % (
              code, status, output, wanted, errors, uhid_status, uhid_errors))


def monitor_cases(uhid, monitor):
    hexline = "".join("%02X" % 0x11 for _ in range(62)) + "00" * 8
    run_monitor_case(
        uhid, monitor, "monitor prints the path and length, ID 1 as hex, ID 2 raw, others not",
        [create("w")],
        ["wait-opened w",
         "input w " + report(0x01, 0x03, 0x0A, 0x1B, 0xFF),
         "input w " + report(0x01, 0x00, 0x99),
         "input w " + report(0x02, 0x05, 0x68, 0x65, 0x6C, 0x6C, 0x6F, 0x21),
         "input w " + report(0x85, 0x03, 0x41, 0x42, 0x43),
         # A count of 70 reaches past the 62 bytes the report holds: the cleared buffer shows.
         "input w " + report(*([0x01, 70] + [0x11] * 62)),
         "wait-ms 500", "destroy w"],
        "", "{NODE:w}64\r\n0A1BFF\r\n\r\nhello" + hexline + "\r\nGetLastError:1167\r\n", 1)
    run_monitor_case(
        uhid, monitor, "monitor watches only the first of two watched devices",
        [create("first"), create("second")],
        ["wait-opened first", "input first " + report(0x01, 0x01, 0x42), "wait-ms 300",
         "destroy first"],
        "", "{NODE:first}64\r\n42\r\nGetLastError:1167\r\n", 1)
    run_monitor_case(
        uhid, monitor, "monitor on a device without input reports prints 1784 once and returns",
        [create("w", hid_cases.FEATURE_ONLY)], [],
        "", "{NODE:w}0\r\nGetLastError:1784\r\n", 1)
    run_monitor_case(
        uhid, monitor, "monitor on a device without report IDs sees report ID 0, not the data",
        [create("w", hid_cases.NO_IDS)],
        ["wait-opened w", "input w " + report(0x01, 0x02, 0xAA, 0xBB, size=8), "wait-ms 300",
         "destroy w"],
        "", "{NODE:w}9\r\nGetLastError:1167\r\n", 1)
    run_monitor_case(
        uhid, monitor, "monitor without a watched device prints nothing and returns 0 after one key",
        [create("other", product="0002")], [], "x", "", 0)
    run_monitor_case(
        uhid, monitor, "monitor run by a user who may not open the device says so once, on stderr",
        [create("w")], [], "x", "", 0, errors_pattern=hid_cases.REFUSED_NODE_LINE,
        as_nobody=True)


def main(argv):
    if len(argv) == 5 and argv[1] == "module":
        for spec in hid_cases.CASES:
            run_module_case(argv[2], argv[3], argv[4], spec)
    elif len(argv) == 4 and argv[1] == "monitor":
        monitor_cases(argv[2], argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    print("%d check(s) failed" % failures if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
