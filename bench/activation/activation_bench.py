#!/usr/bin/env python3
"""Time from a client's connect to its first answer: with the helper started on demand
(this script plays the user's service manager: it listens on the port, and when a client
connects it starts the helper with the listening socket handed over, as systemd does), and
with the helper already running.

    bench/activation/activation_bench.py [--runs N] [HELPER]

HELPER defaults to build/OrbiselHelper/OrbiselHelper. Prints median and p95 in ms.
"""
import argparse
import atexit
import json
import os
import select
import shutil
import signal
import socket
import statistics
import struct
import sys
import tempfile
import time

PORT_NAME = "group.orbiselapp.automation.helper"
POLL = 1


def request(capture):
    payload = json.dumps({"protocolVersion": 1, "stream": "macLidAngle", "captureIdentifier": capture,
                          "deviceName": "", "after": 0}).encode()
    return struct.pack("<iI", POLL, len(payload)) + payload


def read_reply(sock):
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("the helper closed the connection")
            data += chunk
        return data
    (length,) = struct.unpack("<I", exactly(4))
    return exactly(length)


def first_answer(path, capture, on_connected=None):
    """Seconds from connect to the first reply; `on_connected` runs in between (the
    service manager's part)."""
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.settimeout(10)
    started = time.perf_counter()
    client.connect(path)
    client.sendall(request(capture))
    if on_connected:
        on_connected()
    reply = read_reply(client)
    elapsed = time.perf_counter() - started
    client.close()
    if not reply:
        raise RuntimeError("empty reply")
    return elapsed


def start_helper(helper, listener):
    """fork + exec with the listener at descriptor 3 and LISTEN_PID set to the child."""
    pid = os.fork()
    if pid == 0:
        try:
            if listener.fileno() != 3:
                os.dup2(listener.fileno(), 3)
            os.set_inheritable(3, True)
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 2)
            env = dict(os.environ, LISTEN_FDS="1", LISTEN_PID=str(os.getpid()))
            os.execve(helper, [helper, "--serve"], env)
        finally:
            os._exit(127)
    return pid


def stop(pid):
    os.kill(pid, signal.SIGTERM)
    os.waitpid(pid, 0)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def report(name, seconds):
    ms = [s * 1000 for s in seconds]
    print(f"{name:34s} median {statistics.median(ms):7.2f} ms   p95 {percentile(ms, 95):7.2f} ms   "
          f"min {min(ms):6.2f}   max {max(ms):6.2f}   (n={len(ms)})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper", nargs="?", default="build/OrbiselHelper/OrbiselHelper")
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    helper = os.path.abspath(args.helper)

    runtime = tempfile.mkdtemp(prefix="orbisel-activation-")
    os.chmod(runtime, 0o700)
    atexit.register(shutil.rmtree, runtime, True)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    os.environ.pop("DISPLAY", None)
    path = os.path.join(runtime, PORT_NAME)

    # Started on demand: the service manager's socket, kept across runs as systemd keeps it.
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o600)
    listener.listen(64)
    activated = []
    for run in range(args.runs):
        pid = None

        def manager():
            nonlocal pid
            # What systemd does: wait for the listener to become readable, then start the service.
            select.select([listener], [], [])
            pid = start_helper(helper, listener)

        activated.append(first_answer(path, f"activated-{run}", manager))
        stop(pid)
    listener.close()
    os.unlink(path)

    # Already running: a helper that bound the port itself; each run a fresh connection
    # and a fresh session, as a new client's first poll.
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 2)
        os.execv(helper, [helper, "--serve"])
    deadline = time.time() + 10
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.01)
    first_answer(path, "warm-up")
    running = [first_answer(path, f"running-{run}") for run in range(args.runs)]
    stop(pid)

    report("started on demand (activated)", activated)
    report("helper already running", running)


if __name__ == "__main__":
    sys.exit(main())
