"""What the guest checks are built from: the processes they run (the helper, the poll tool,
the virtual sensor), a direct port client, and waiting for a condition with a deadline."""

import json
import os
import re
import signal
import socket
import struct
import subprocess
import threading
import time
from pathlib import Path

APP = Path("/orbisel/app")
HELPER = APP / "OrbiselHelper"
POLL = APP / "orbisel-poll"
SENSOR = Path("/orbisel/bin/virtual-lid-sensor")
OUT = Path("/orbisel/out")
PORT_NAME = "group.orbiselapp.automation.helper"

CONNECTING, STREAMING, INTERRUPTED, UNSUPPORTED = 0, 1, 2, 3
NO_SENSOR = "This Mac has no lid angle sensor."
STOPPED_RESPONDING = "The lid angle sensor stopped responding."


class CheckFailed(Exception):
    pass


def now():
    return time.monotonic()


class Process:
    """A child process whose output lines are collected, time-stamped, as they arrive."""

    def __init__(self, name, argv, user=None, env=None, stdin=False):
        self.name = name
        self.lines = []  # (monotonic time, "out" or "err", text)
        self.changed = threading.Condition()
        extra = {}
        if user is not None:
            extra = dict(user=user, group=user, extra_groups=[])
        self.proc = subprocess.Popen([str(a) for a in argv], stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, **extra)
        self.readers = [threading.Thread(target=self._read, args=(s, tag), daemon=True)
                        for s, tag in ((self.proc.stdout, "out"), (self.proc.stderr, "err"))]
        for r in self.readers:
            r.start()

    def _read(self, stream, tag):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.changed:
                self.lines.append((now(), tag, line))
                self.on_line(tag, line)
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def on_line(self, tag, line):
        pass

    def wait_for(self, condition, seconds, what):
        """Waits until condition() holds (checked under the lock); fails after `seconds`."""
        deadline = now() + seconds
        with self.changed:
            while not condition():
                if not any(r.is_alive() for r in self.readers) and self.proc.poll() is not None:
                    # All its output is in, and it did not do it: no use waiting any longer.
                    said = " | ".join(self.errors()[-3:])
                    raise CheckFailed(f"{what}: {self.name} exited with status {self.proc.returncode}"
                                      + (f" ({said})" if said else ""))
                left = deadline - now()
                if left <= 0:
                    raise CheckFailed(f"{what}: not within {seconds:g} s")
                self.changed.wait(min(left, 0.2))

    def stop(self, sig=signal.SIGTERM, seconds=10):
        """Stops the process; returns how long it took, or None when it had to be killed."""
        if self.proc.poll() is not None:
            return 0.0
        started = now()
        self.proc.send_signal(sig)
        try:
            self.proc.wait(timeout=seconds)
            took = now() - started
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            took = None
        for r in self.readers:
            r.join(timeout=2)
        return took

    def transcript(self):
        with self.changed:
            return [f"{t:.6f} {self.name} {tag}: {line}" for t, tag, line in self.lines]

    def errors(self):
        with self.changed:
            return [line for _, tag, line in self.lines if tag == "err"]


class Sensor(Process):
    """The virtual lid sensor, fed script lines on its standard input."""

    EVENT = re.compile(r"^(\d+\.\d+) (.*)$")

    def __init__(self, script_lines=()):
        self.events = []  # (sensor's CLOCK_MONOTONIC time, event text)
        super().__init__("sensor", [SENSOR, "-"], stdin=True)
        self.send(*script_lines)
        self.wait_for(lambda: self.has("created"), 10, "the virtual sensor did not create its device")
        self.node = wait_for_hidraw(self.proc.pid)

    def on_line(self, tag, line):
        m = self.EVENT.match(line) if tag == "out" else None
        if m:
            self.events.append((float(m.group(1)), m.group(2)))

    def send(self, *lines):
        if lines:
            self.proc.stdin.write("".join(line + "\n" for line in lines).encode())
            self.proc.stdin.flush()

    def has(self, text, since=0.0):
        return any(e == text and t >= since for t, e in self.events)

    def first(self, pattern, since=0.0):
        with self.changed:
            for t, e in self.events:
                if t >= since and re.fullmatch(pattern, e):
                    return t
        return None

    def answers(self):
        """(time, angle) of every request answered with an angle, in order."""
        with self.changed:
            return [(t, int(e.rsplit(" ", 1)[1])) for t, e in self.events
                    if re.fullmatch(r"request \d+ answered angle \d+", e)]


def wait_for_hidraw(sensor_pid, seconds=10):
    """The /dev/hidrawN of the device the sensor with this pid made, once it exists."""
    phys = f"HID_PHYS=virtual-lid-sensor/{sensor_pid}"
    deadline = now() + seconds
    while now() < deadline:
        for entry in Path("/sys/class/hidraw").glob("hidraw*"):
            try:
                uevent = (entry / "device" / "uevent").read_text()
            except OSError:
                continue
            if phys in uevent.splitlines() and Path("/dev", entry.name).exists():
                return Path("/dev", entry.name)
        time.sleep(0.02)
    raise CheckFailed(f"no hidraw node appeared for the virtual sensor within {seconds} s")


def runtime_dir(uid):
    path = Path(f"/run/orbisel-{uid}")
    path.mkdir(mode=0o700, exist_ok=True)
    os.chown(path, uid, uid)
    return path


def environment(uid):
    return {"PATH": "/usr/bin:/bb", "HOME": "/tmp", "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": str(runtime_dir(uid))}


class Helper(Process):
    """OrbiselHelper --serve, once its port takes connections."""

    def __init__(self, uid=0):
        self.uid = uid
        self.env = environment(uid)
        self.port = Path(self.env["XDG_RUNTIME_DIR"]) / PORT_NAME
        super().__init__("helper", [HELPER, "--serve"], user=uid if uid else None, env=self.env)
        deadline = now() + 20
        while True:
            if self.proc.poll() is not None:
                raise CheckFailed(f"the helper exited at start with status {self.proc.returncode}: "
                                  f"{' | '.join(self.errors())}")
            if self.port.exists():
                try:
                    # Connecting works across users; only requests are refused.
                    PortClient(self.port).close()
                    return
                except OSError:
                    pass
            if now() > deadline:
                raise CheckFailed("the helper's port did not open within 20 s")
            time.sleep(0.05)


class Follower(Process):
    """orbisel-poll STREAM --follow --json: every response that brings news."""

    def __init__(self, capture_id, stream="macLidAngle"):
        self.responses = []  # (time seen, response)
        self.samples = {}  # sequence -> (time seen, sample), for the current session
        self.session = None
        super().__init__(f"poll[{capture_id}]", [POLL, stream, "--follow", "--json", "--capture-id", capture_id],
                         env=environment(0))

    def on_line(self, tag, line):
        if tag != "out":
            return
        try:
            response = json.loads(line)
        except ValueError:
            return
        t = now()
        if response.get("session") != self.session:
            self.session = response.get("session")
            self.samples = {}
        self.responses.append((t, response))
        for s in response.get("samples", []):
            self.samples.setdefault(s["sequence"], (t, s))

    def status(self):
        return (self.responses[-1][1]["status"], self.responses[-1][1]["detail"]) if self.responses else None

    def wait_status(self, status, detail, seconds, what):
        self.wait_for(lambda: self.status() == (status, detail), seconds, what)
        return now()

    def sample_list(self):
        with self.changed:
            return [s for _, (_, s) in sorted(self.samples.items())]


class PortClient:
    """Talks the port's frames directly, to time single round trips."""

    def __init__(self, path, timeout=30):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(str(path))

    def close(self):
        self.sock.close()

    def _read_exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise OSError("the helper closed the connection")
            data += chunk
        return data

    def poll(self, stream, capture_id="", after=0):
        payload = json.dumps({"protocolVersion": 1, "stream": stream, "captureIdentifier": capture_id,
                              "deviceName": "", "after": after}).encode()
        try:
            self.sock.sendall(struct.pack("<iI", 1, len(payload)) + payload)
            length, = struct.unpack("<I", self._read_exactly(4))
            if length == 0:
                raise CheckFailed(f"the helper sent an empty reply to a {stream} poll")
            return json.loads(self._read_exactly(length))
        except socket.timeout:
            raise CheckFailed(f"the helper did not answer a {stream} poll within {self.sock.gettimeout():g} s")


def poll_once(capture_id, stream="macLidAngle", uid=0):
    """One poll through orbisel-poll --json, as the given user."""
    as_user = dict(user=uid, group=uid, extra_groups=[]) if uid else {}
    try:
        done = subprocess.run([str(POLL), stream, "--json", "--capture-id", capture_id], capture_output=True,
                              env=environment(uid), timeout=30, **as_user)
    except subprocess.TimeoutExpired:
        raise CheckFailed(f"orbisel-poll {stream} did not end within 30 s")
    if done.returncode != 0:
        raise CheckFailed(f"orbisel-poll {stream} failed ({done.returncode}): {done.stderr.decode().strip()}")
    return json.loads(done.stdout)


def poll_until_settled(capture_id, seconds, uid=0):
    """Polls (one process per poll) until the status is no longer connecting."""
    deadline = now() + seconds
    while True:
        response = poll_once(capture_id, uid=uid)
        if response["status"] != CONNECTING:
            return response
        if now() > deadline:
            raise CheckFailed(f"the lid stream still said connecting after {seconds} s")
        time.sleep(0.1)


def hidapi_enumerate(vendor, product):
    """(path, usage page, usage) of what hidapi's hidraw backend finds, as the helper sees it."""
    import ctypes  # only here: importing it is slow under emulation

    class HidDeviceInfo(ctypes.Structure):
        pass

    HidDeviceInfo._fields_ = [
        ("path", ctypes.c_char_p), ("vendor_id", ctypes.c_ushort), ("product_id", ctypes.c_ushort),
        ("serial_number", ctypes.c_wchar_p), ("release_number", ctypes.c_ushort),
        ("manufacturer_string", ctypes.c_wchar_p), ("product_string", ctypes.c_wchar_p),
        ("usage_page", ctypes.c_ushort), ("usage", ctypes.c_ushort), ("interface_number", ctypes.c_int),
        ("next", ctypes.POINTER(HidDeviceInfo)), ("bus_type", ctypes.c_int),  # hidapi 0.13
    ]
    lib = ctypes.CDLL("libhidapi-hidraw.so.0")
    lib.hid_enumerate.restype = ctypes.POINTER(HidDeviceInfo)
    lib.hid_enumerate.argtypes = [ctypes.c_ushort, ctypes.c_ushort]
    lib.hid_free_enumeration.argtypes = [ctypes.POINTER(HidDeviceInfo)]
    if lib.hid_init() != 0:
        raise CheckFailed("hid_init failed")
    head = lib.hid_enumerate(vendor, product)
    found, entry = [], head
    while entry:
        info = entry.contents
        found.append((info.path.decode(), info.usage_page, info.usage))
        entry = info.next
    lib.hid_free_enumeration(head)
    return found
