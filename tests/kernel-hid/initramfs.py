"""The test guest's initramfs: a static busybox, the kernel modules and /init, written as a
newc cpio archive (what the kernel unpacks), with no tool beyond Python."""

import shutil
import stat
import struct
from pathlib import Path


def is_static_elf(path):
    """True for an ELF executable without a program interpreter (so it runs with no /lib)."""
    try:
        with open(path, "rb") as f:
            header = f.read(64)
            if header[:4] != b"\x7fELF" or header[4] != 2:
                return False
            phoff, = struct.unpack_from("<Q", header, 0x20)
            phentsize, phnum = struct.unpack_from("<HH", header, 0x36)
            f.seek(phoff)
            table = f.read(phentsize * phnum)
    except OSError:
        return False
    PT_INTERP = 3
    return all(struct.unpack_from("<I", table, i * phentsize)[0] != PT_INTERP for i in range(phnum))


def static_busybox():
    """The path of a statically linked busybox (Debian's busybox-static), or None."""
    for candidate in (shutil.which("busybox"), "/bin/busybox", "/usr/bin/busybox"):
        if candidate and is_static_elf(candidate):
            return candidate
    return None


class Cpio:
    def __init__(self):
        self.chunks = []
        self.inode = 1

    def _add(self, name, mode, data=b"", rdev=(0, 0)):
        fields = [self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
        self.inode += 1
        header = b"070701" + b"".join(b"%08X" % v for v in fields)
        entry = header + name.encode() + b"\0"
        entry += b"\0" * (-len(entry) % 4)
        self.chunks.append(entry + data + b"\0" * (-len(data) % 4))

    def directory(self, name):
        self._add(name, stat.S_IFDIR | 0o755)

    def file(self, name, data, mode=0o644):
        self._add(name, stat.S_IFREG | mode, data)

    def symlink(self, name, target):
        self._add(name, stat.S_IFLNK | 0o777, target.encode())

    def char_device(self, name, major, minor):
        self._add(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def bytes(self):
        self._add("TRAILER!!!", 0)
        return b"".join(self.chunks)


# Mount points of the shared folders (see guest_init.sh) and the guest's own directories.
DIRECTORIES = ["proc", "sys", "dev", "tmp", "run", "usr", "etc", "root", "bb", "modules", "orbisel",
               "orbisel/app", "orbisel/bin", "orbisel/checks", "orbisel/out"]
# Debian 12 has merged /usr, so the host's programs find their libraries through these.
MERGED_USR = {"bin": "usr/bin", "sbin": "usr/sbin", "lib": "usr/lib", "lib64": "usr/lib64"}


def build(output, init_script, busybox, modules_dir):
    archive = Cpio()
    for d in DIRECTORIES:
        archive.directory(d)
    for link, target in MERGED_USR.items():
        archive.symlink(link, target)
    # The kernel opens the console before /init runs, before devtmpfs is mounted.
    archive.char_device("dev/console", 5, 1)
    archive.file("init", Path(init_script).read_bytes(), 0o755)
    archive.file("bb/busybox", Path(busybox).read_bytes(), 0o755)
    for module in sorted(Path(modules_dir).iterdir()):
        archive.file(f"modules/{module.name}", module.read_bytes())
    Path(output).write_bytes(archive.bytes())
