"""Debian's own kernel for the test guest: fetched with apt-get download (never installed)
and cut down to the kernel image and the few modules the guest loads, cached per version."""

import gzip
import lzma
import re
import shutil
import struct
import subprocess
import tarfile
from pathlib import Path


class Unavailable(Exception):
    """The kernel cannot be had here; the test is skipped, not failed."""


# What the guest loads: virtio-pci and 9p for the shared folders, uhid and hid-generic for
# the sensor (hidraw is built into hid). Their dependencies are found in the modules.
WANTED_MODULES = ["virtio_pci", "9pnet_virtio", "9p", "uhid", "hid_generic"]


APT_LISTS = Path("/var/lib/apt/lists")


def _lists_stamp():
    """Changes whenever apt-get update brings new package lists."""
    try:
        return str(APT_LISTS.stat().st_mtime_ns)
    except OSError:
        return None


def wanted_version(cache):
    """The kernel release that linux-image-amd64 depends on, or None when apt cannot say.
    Asking apt-cache takes seconds, so the answer is kept until the package lists change."""
    stamp, remembered = _lists_stamp(), cache / "wanted"
    if stamp:
        try:
            known_stamp, version = remembered.read_text().split()
            if known_stamp == stamp:
                return version
        except (OSError, ValueError):
            pass
    version = _ask_apt()
    if version and stamp:
        remembered.write_text(f"{stamp} {version}\n")
    return version


def _ask_apt():
    try:
        out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True,
                             timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    for line in out.stdout.splitlines():
        match = re.match(r"\s*Depends:\s*linux-image-(\d\S*-amd64)\s*$", line)
        if match:
            return match.group(1)
    return None


def module_info(data):
    """The .modinfo section of a kernel module, as key -> list of values."""
    if data[:4] != b"\x7fELF" or data[4] != 2:
        raise ValueError("not a 64-bit ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names_offset = sections[shstrndx][4]
    info = {}
    for sec in sections:
        name = data[names_offset + sec[0]:data.index(b"\0", names_offset + sec[0])]
        if name != b".modinfo":
            continue
        for entry in data[sec[4]:sec[4] + sec[5]].split(b"\0"):
            key, sep, value = entry.decode("utf-8", "replace").partition("=")
            if sep:
                info.setdefault(key, []).append(value)
    return info


def _module_name(path):
    base = path.rsplit("/", 1)[-1]
    for suffix in (".ko.xz", ".ko"):
        if base.endswith(suffix):
            return base[: -len(suffix)].replace("-", "_")
    return None


def _module_bytes(member_name, raw):
    return lzma.decompress(raw) if member_name.endswith(".xz") else raw


def _members(deb):
    """Streams the package's files: (tar member, file object) pairs, read once."""
    proc = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE)
    try:
        with tarfile.open(fileobj=proc.stdout, mode="r|") as tar:
            for member in tar:
                if member.isfile():
                    yield member, tar.extractfile(member)
    finally:
        proc.stdout.close()
        if proc.wait() != 0:
            raise RuntimeError(f"dpkg-deb --fsys-tarfile {deb.name} failed")


def _load_order(depends):
    """The wanted modules and everything they need, dependencies first."""
    order, visiting = [], set()

    def visit(name):
        if name in order:
            return
        if name not in depends:
            raise RuntimeError(f"module {name} is not in the kernel package")
        if name in visiting:
            raise RuntimeError(f"modules depend on each other in a circle at {name}")
        visiting.add(name)
        for dep in depends[name]:
            visit(dep)
        order.append(name)

    for name in WANTED_MODULES:
        visit(name)
    return order


# Where those modules and their dependencies live in Debian 12's kernels. Modules found here
# are kept from the first pass over the package; one that lives elsewhere costs a second.
LIKELY_HOMES = re.compile(r"/kernel/(drivers/virtio|drivers/hid|fs/9p|fs/netfs|fs/fscache|net/9p)/[^/]+$")


def extract(deb, into):
    """Writes vmlinuz, modules/<name>.ko and modules/order (load order) into `into`."""
    modules_dir = into / "modules"
    modules_dir.mkdir(parents=True)
    depends, paths, kept = {}, {}, {}
    # Every module's dependencies are read on the way, so the 400 MB of modules never land
    # on disk.
    for member, f in _members(deb):
        name = _module_name(member.name)
        if re.search(r"/boot/vmlinuz-", member.name):
            with open(into / "vmlinuz", "wb") as out:
                shutil.copyfileobj(f, out)
        elif name:
            data = _module_bytes(member.name, f.read())
            deps = module_info(data).get("depends", [""])[0]
            depends[name] = [d.replace("-", "_") for d in deps.split(",") if d]
            paths[name] = member.name
            if LIKELY_HOMES.search(member.name):
                kept[name] = data
    if not (into / "vmlinuz").exists():
        raise RuntimeError(f"{deb.name} holds no /boot/vmlinuz")
    order = _load_order(depends)
    missing = {paths[name]: name for name in order if name not in kept}
    if missing:
        for member, f in _members(deb):
            if member.name in missing:
                kept[missing[member.name]] = _module_bytes(member.name, f.read())
    for name in order:
        (modules_dir / f"{name}.ko").write_bytes(kept[name])
    (modules_dir / "order").write_text("".join(name + "\n" for name in order))


def uncompressed_kernel(bzimage):
    """The ELF kernel inside a bzImage, or None when its compression is not one Python reads.
    qemu boots it directly (PVH entry), which spares the guest decompressing itself under
    software emulation: several seconds of every boot."""
    data = Path(bzimage).read_bytes()
    if data[0x202:0x206] != b"HdrS" or struct.unpack_from("<H", data, 0x206)[0] < 0x208:
        return None
    setup_sectors = data[0x1F1] or 4
    offset, length = struct.unpack_from("<II", data, 0x248)
    payload = data[(setup_sectors + 1) * 512 + offset:][:length]
    try:
        if payload.startswith(b"\xfd7zXZ\x00"):
            elf = lzma.LZMADecompressor().decompress(payload)
        elif payload.startswith(b"\x1f\x8b"):
            elf = gzip.decompress(payload)
        else:
            return None
    except (lzma.LZMAError, OSError, EOFError):
        return None
    return elf if elf.startswith(b"\x7fELF") else None


def kernel(cache, log):
    """The directory holding vmlinuz (and vmlinux when it could be unpacked) and modules/ for
    the kernel linux-image-amd64 names, downloading it on first use. Raises Unavailable
    when it cannot be had."""
    cache.mkdir(parents=True, exist_ok=True)
    ready = sorted(d for d in cache.iterdir() if (d / "ready").exists())
    version = wanted_version(cache)
    if version and (cache / version / "ready").exists():
        return cache / version
    if not version:
        if ready:
            log(f"apt cannot say which kernel linux-image-amd64 wants; using the cached {ready[-1].name}")
            return ready[-1]
        raise Unavailable("apt-cache cannot say which kernel linux-image-amd64 depends on "
                          "(no package lists? run apt-get update)")

    partial = cache / (version + ".partial")
    shutil.rmtree(partial, ignore_errors=True)
    partial.mkdir()
    log(f"downloading linux-image-{version} (once; cached in {cache})")
    why = ""
    try:
        fetched = subprocess.run(["apt-get", "download", f"linux-image-{version}"], cwd=partial,
                                 capture_output=True, text=True, timeout=300)
        if fetched.returncode != 0:
            lines = (fetched.stderr or fetched.stdout).strip().splitlines()
            why = lines[-1] if lines else f"exit status {fetched.returncode}"
    except (OSError, subprocess.TimeoutExpired) as e:
        why = str(e)
    debs = list(partial.glob("*.deb"))
    if not why and not debs:
        why = "no package file was written"
    if why:
        shutil.rmtree(partial, ignore_errors=True)
        if ready:
            log(f"cannot download linux-image-{version} ({why}); using the cached {ready[-1].name}")
            return ready[-1]
        raise Unavailable(f"apt-get download linux-image-{version} failed: {why}")

    extract(debs[0], partial / "kernel")
    elf = uncompressed_kernel(partial / "kernel" / "vmlinuz")
    if elf:
        (partial / "kernel" / "vmlinux").write_bytes(elf)
    for name in ("vmlinuz", "vmlinux", "modules"):
        if (partial / "kernel" / name).exists():
            (partial / "kernel" / name).rename(partial / name)
    (partial / "kernel").rmdir()
    debs[0].unlink()
    (partial / "ready").write_text(version + "\n")
    target = cache / version
    shutil.rmtree(target, ignore_errors=True)
    partial.rename(target)
    # Only the newest kernel is kept.
    for old in ready:
        if old != target:
            shutil.rmtree(old, ignore_errors=True)
    return target
