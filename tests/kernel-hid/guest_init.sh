#!/bb/busybox sh
# PID 1 of the test guest. Loads the modules, mounts the host's /usr and /etc and the
# build's folders read-only over 9p, runs the checks and powers off. Everything it says
# goes to the serial console, which the host reads.

/bb/busybox mount -t proc proc /proc
/bb/busybox --install -s /bb
export PATH=/bb:/usr/bin:/usr/sbin
export HOME=/root LANG=C.UTF-8

finish() {
    echo "DONE"
    sync
    reboot -f
    sleep 60
}
setup_failed() {
    echo "FAIL guest-setup: $*"
    finish
}

mount -t sysfs sysfs /sys || setup_failed "cannot mount /sys"
mount -t devtmpfs devtmpfs /dev || setup_failed "cannot mount /dev"
mount -t tmpfs -o mode=1777 tmpfs /tmp || setup_failed "cannot mount /tmp"
mount -t tmpfs -o mode=755 tmpfs /run || setup_failed "cannot mount /run"

while read -r module; do
    insmod "/modules/$module.ko" || setup_failed "cannot load the $module module"
done </modules/order

# A large msize and cached reads keep Python's and Qt's many small reads off the slow path.
share() {  # tag mount-point options
    mount -t 9p -o "trans=virtio,version=9p2000.L,msize=262144,$3" "$1" "$2" ||
        setup_failed "cannot mount the $1 share on $2"
}
share usr /usr ro,cache=loose
share etc /etc ro,cache=loose
share app /orbisel/app ro,cache=loose
share bin /orbisel/bin ro,cache=loose
share checks /orbisel/checks ro
share out /orbisel/out rw

[ -e /dev/uhid ] || setup_failed "no /dev/uhid after loading uhid"
echo "guest: ready, uptime $(cut -d' ' -f1 /proc/uptime) s"
# -S: no site-packages scan, which costs seconds under emulation; the checks need only the
# standard library.
python3 -S -u /orbisel/checks/guest_checks.py
status=$?
[ "$status" -eq 0 ] || echo "FAIL guest-checks: the checks ended with status $status"
finish
