#!/usr/bin/env python3
"""Runs the lid sensor's real HID path on a real kernel: boots Debian's kernel under qemu
(software emulation) with the host's /usr and /etc and the build's folders shared
read-only, and runs guest_checks.py inside against a virtual lid sensor made with uhid.

Prints each check's PASS or FAIL line as the guest reports it; exits 0 when all passed,
1 when one failed or the guest did not finish in time, and 77 (skipped) when qemu, a
static busybox or the kernel package cannot be had here.

  run_kernel_test.py --app-dir build/OrbiselHelper --bin-dir build/bin --work DIR
                     [--only CHECK,CHECK] [--deadline SECONDS]
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing lands in the source tree
import initramfs  # noqa: E402
import kernel_package  # noqa: E402

SKIP = 77
HERE = Path(__file__).resolve().parent
GUEST_PYTHON = Path("/usr/bin/python3")


def say(text):
    print(f"kernel-hid: {text}", flush=True)


def skip(why):
    say(f"SKIPPED: {why}")
    sys.exit(SKIP)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--app-dir", required=True, type=Path, help="the application folder (OrbiselHelper, orbisel-poll)")
    p.add_argument("--bin-dir", required=True, type=Path, help="the folder holding virtual-lid-sensor")
    p.add_argument("--work", required=True, type=Path, help="where the kernel cache, initramfs and logs go")
    p.add_argument("--only", default="", help="comma-separated check names to run (default: all)")
    p.add_argument("--deadline", type=float, default=300, help="seconds the guest may take, boot included")
    return p.parse_args()


def die_with_parent():
    """Runs in the qemu child before exec: should this script be killed (a CTest timeout),
    qemu goes too instead of running on unwatched."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def boot_image(kernel_dir):
    unpacked = kernel_dir / "vmlinux"
    return unpacked if unpacked.exists() else kernel_dir / "vmlinuz"


def qemu_command(qemu, kernel_dir, initrd, shares, only):
    cmdline = "console=ttyS0 loglevel=3 panic=-1 rdinit=/init"
    if only:
        cmdline += f" orbisel.only={only}"
    command = [
        qemu, "-machine", "q35", "-accel", "tcg,thread=multi", "-cpu", "max", "-smp", "2", "-m", "1024",
        "-nodefaults", "-no-reboot", "-display", "none", "-serial", "stdio",
        "-kernel", str(boot_image(kernel_dir)), "-initrd", str(initrd), "-append", cmdline,
    ]
    for tag, path, writable in shares:
        options = f"local,path={path},mount_tag={tag},security_model=none"
        command += ["-virtfs", options if writable else options + ",readonly=on"]
    return command


class Console:
    """Reads the guest's serial console: keeps it all in a log, echoes the verdicts."""

    def __init__(self, stream, log_path, started):
        self.started = started
        self.verdicts = []
        self.figures = []
        self.done = False
        self.ready_after = None
        self.log = open(log_path, "w", encoding="utf-8", errors="replace")
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.log.write(line + "\n")
            self.log.flush()
            if line.startswith("guest: ready") and self.ready_after is None:
                self.ready_after = time.monotonic() - self.started
                say(f"{line} ({self.ready_after:.1f} s after qemu started)")
            elif line.startswith(("PASS ", "FAIL ")):
                self.verdicts.append(line)
                print(line, flush=True)
            elif line.startswith(("FIGURE ", "NOTE ")):
                self.figures.append(line)
                print(line, flush=True)
            elif line == "DONE":
                self.done = True

    def close(self):
        self.thread.join(timeout=5)
        self.log.close()


def main():
    args = parse_args()
    started = time.monotonic()
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        skip("qemu-system-x86_64 is not installed (Debian package qemu-system-x86)")
    busybox = initramfs.static_busybox()
    if not busybox:
        skip("no statically linked busybox (Debian package busybox-static)")
    if not GUEST_PYTHON.exists():
        skip(f"{GUEST_PYTHON} is missing; the guest runs the host's own Python")
    for tool in ("apt-get", "apt-cache", "dpkg-deb"):
        if not shutil.which(tool):
            skip(f"{tool} is missing, so Debian's kernel cannot be fetched")
    helper = args.app_dir / "OrbiselHelper"
    sensor = args.bin_dir / "virtual-lid-sensor"
    for needed in (helper, args.app_dir / "orbisel-poll", sensor):
        if not os.access(needed, os.X_OK):
            say(f"FAIL: {needed} has not been built")
            return 1

    args.work.mkdir(parents=True, exist_ok=True)
    try:
        kernel_dir = kernel_package.kernel(args.work / "kernel-cache", say)
    except kernel_package.Unavailable as e:
        skip(str(e))
    say(f"kernel {kernel_dir.name}, busybox {busybox}; ready to boot {time.monotonic() - started:.1f} s after start")

    initrd = args.work / "initramfs.cpio"
    initramfs.build(initrd, HERE / "guest_init.sh", busybox, kernel_dir / "modules")
    out = args.work / "out"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    shares = [("usr", "/usr", False), ("etc", "/etc", False), ("app", args.app_dir.resolve(), False),
              ("bin", args.bin_dir.resolve(), False), ("checks", HERE, False), ("out", out.resolve(), True)]
    command = qemu_command(qemu, kernel_dir, initrd, shares, args.only)

    boot_started = time.monotonic()
    guest = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             preexec_fn=die_with_parent)
    console = Console(guest.stdout, args.work / "console.log", boot_started)
    timed_out = False
    try:
        guest.wait(timeout=args.deadline)
    except subprocess.TimeoutExpired:
        timed_out = True
        guest.kill()
        guest.wait()
    console.close()
    guest_seconds = time.monotonic() - boot_started

    failed = [v for v in console.verdicts if v.startswith("FAIL ")]
    passed = len(console.verdicts) - len(failed)
    say(f"guest ran {guest_seconds:.1f} s, whole test {time.monotonic() - started:.1f} s; "
        f"{passed} passed, {len(failed)} failed; console log {args.work / 'console.log'}, guest logs {out}")
    if timed_out:
        say(f"FAIL: the guest did not finish within {args.deadline:.0f} s")
    elif not console.done:
        say(f"FAIL: the guest stopped before finishing the checks (qemu exit status {guest.returncode})")
    if timed_out or not console.done or failed or not console.verdicts:
        tail = (args.work / "console.log").read_text(errors="replace").splitlines()[-40:]
        print("--- last console lines ---\n" + "\n".join(tail), flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
