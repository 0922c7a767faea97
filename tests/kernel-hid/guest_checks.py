"""The checks run inside the test guest, on a real kernel HID stack: the helper's lid stream
against a virtual sensor made with uhid, read through hidapi's hidraw backend. Each check
prints "PASS name" or "FAIL name: why" on the console; figures are printed as "FIGURE".

Each scene starts its own helper (and sensor), so no session or device outlives it. Only
some scenes run when the kernel command line says orbisel.only=NAME,NAME."""

import os
import sys
import time

from guestlib import (CONNECTING, INTERRUPTED, NO_SENSOR, OUT, STOPPED_RESPONDING, STREAMING, UNSUPPORTED,
                      CheckFailed, Follower, Helper, PortClient, Sensor, hidapi_enumerate, now,
                      poll_until_settled)

NOBODY = 65534
PERMISSION_DETAIL = "The lid angle sensor is present but this user may not open it."


class Scene:
    """The processes of one scene, stopped when it ends, their output kept in OUT."""

    def __init__(self, name, names):
        self.name = name
        self.names = names
        self.reported = set()
        self.processes = []

    def run(self, process):
        self.processes.append(process)
        return process

    def verdict(self, name, ok, why=""):
        assert name in self.names and name not in self.reported, name
        self.reported.add(name)
        print(f"PASS {name}" if ok else f"FAIL {name}: {why}", flush=True)

    def close(self, error=None):
        for name in self.names:
            if name not in self.reported:
                self.verdict(name, False, error or "the scene ended without a verdict")
        transcript = []
        for p in reversed(self.processes):
            took = p.stop()
            if took is None:
                transcript.append(f"{p.name} did not end within 10 s of SIGTERM and was killed")
            transcript += p.transcript()
        (OUT / f"{self.name}.log").write_text("\n".join(sorted(transcript)) + "\n")


def figure(name, value):
    print(f"FIGURE {name} {value}", flush=True)


def samples_with(follower, angle, after=0):
    return [s for s in follower.sample_list() if s["angle"] == angle and s["sequence"] > after]


def wait_streaming_at(follower, angle, seconds, after=0):
    follower.wait_for(lambda: follower.status() == (STREAMING, "") and samples_with(follower, angle, after), seconds,
                      f"the lid stream did not stream a sample of {angle} degrees")
    return max(s["sequence"] for s in follower.sample_list())


def no_sensor(scene):
    scene.run(Helper())
    r = poll_until_settled("no-sensor", 15)
    scene.verdict("no-sensor-is-unsupported", (r["status"], r["detail"]) == (UNSUPPORTED, NO_SENSOR),
                 f"status {r['status']} detail {r['detail']!r}")


def streaming(scene):
    expected = list(range(90, 121)) + [361, 200]
    sensor = scene.run(Sensor(["sweep 90 120", "angle 361", "angle 200"]))
    found = [e for e in hidapi_enumerate(0x05AC, 0x8104) if e[0] == str(sensor.node)]
    scene.verdict("hidapi-sees-sensor-usage", bool(found) and found[0][1:] == (0x20, 0x8A),
                 f"hidapi found {found or 'nothing'} for {sensor.node}")

    scene.run(Helper())
    follower = scene.run(Follower("streaming"))
    follower.wait_for(lambda: samples_with(follower, 200), 20, "the last angle of the script never arrived")
    samples = follower.sample_list()
    angles = [s["angle"] for s in samples]
    scene.verdict("streams-exact-angles-in-order", angles == expected and follower.status() == (STREAMING, ""),
                 f"got {angles}, status {follower.status()}")
    invalid = [s["angle"] for s in samples if not s["valid"]]
    scene.verdict("angle-above-360-is-invalid", invalid == [361], f"samples marked invalid: {invalid}")


def failed_reads(scene):
    sensor = scene.run(Sensor(["angle 100"]))
    scene.run(Helper())
    follower = scene.run(Follower("failed-reads"))
    last = wait_streaming_at(follower, 100, 20)
    for name, command in (("short-report-interrupts-then-resumes", "short"),
                          ("error-answer-interrupts-then-resumes", "error")):
        try:
            sensor.send(command)
            follower.wait_status(INTERRUPTED, STOPPED_RESPONDING, 5, f"no interrupted status after '{command}'")
            # The same angle as before the failure: the first good read must still bring a sample.
            sensor.send("angle 100")
            last = wait_streaming_at(follower, 100, 5, after=last)
            scene.verdict(name, True)
        except CheckFailed as e:
            scene.verdict(name, False, f"{e}; last status {follower.status()}")
            return


def recreated(scene):
    name = "streams-again-after-device-recreated"
    sensor = scene.run(Sensor(["angle 100"]))
    scene.run(Helper())
    follower = scene.run(Follower("recreated"))
    last = wait_streaming_at(follower, 100, 20)
    destroyed_at = now()
    sensor.send("destroy")
    follower.wait_for(lambda: follower.status()[0] != STREAMING, 5,
                      "the stream still said streaming after the device went away")
    sensor.send("create", "angle 110")
    sensor.wait_for(lambda: sensor.first("created", since=destroyed_at) is not None, 5, "the device was not re-created")
    created_at = sensor.first("created", since=destroyed_at)
    try:
        follower.wait_for(lambda: follower.status() == (STREAMING, "") and samples_with(follower, 110, last), 6,
                          "no sample from the device once it was back")
    except CheckFailed as e:
        scene.verdict(name, False, f"{e}; status {follower.status()}")
        return
    seen = min(t for seq, (t, s) in follower.samples.items() if s["angle"] == 110 and seq > last)
    figure("recreated_device_to_streaming_s", f"{seen - created_at:.2f}")
    scene.verdict(name, seen - created_at <= 2.0, f"streaming again {seen - created_at:.2f} s after the device came back")


def unreadable_node(scene):
    sensor = scene.run(Sensor(["angle 100"]))
    os.chown(sensor.node, 0, 0)
    os.chmod(sensor.node, 0o600)
    scene.run(Helper(uid=NOBODY))
    r = poll_until_settled("unreadable-node", 15, uid=NOBODY)
    scene.verdict("unreadable-node-is-reported-as-such",
                 r["status"] == UNSUPPORTED and r["detail"].startswith(PERMISSION_DETAIL),
                 f"status {r['status']} detail {r['detail']!r}")


def latency(scene):
    """Reads per second, and how long an answer takes to become a sample a poll can see: the
    sensor logs when it answers each angle; a poller logs when each sequence first shows
    up. Both use CLOCK_MONOTONIC. The read rate is taken while one client polls ten times
    a second, as a real client does, before the poller speeds up to every 5 ms."""
    held = 1000  # outside the sweep, so every swept angle is answered exactly once
    sensor = scene.run(Sensor([f"angle {held}"]))
    helper = scene.run(Helper())
    client = PortClient(helper.port)
    seen, rtts, after = {}, [], 0

    def poll(pause):
        nonlocal after
        asked = now()
        r = client.poll("macLidAngle", "latency", after)
        answered = now()
        rtts.append(answered - asked)
        for s in r["samples"]:
            seen.setdefault(s["sequence"], (answered, s))
            after = max(after, s["sequence"])
        time.sleep(pause)

    deadline = now() + 20
    while not seen:
        if now() > deadline:
            raise CheckFailed("no sample within 20 s")
        poll(0.1)
    # A fixed window: this measures a rate, it waits for nothing.
    steady_from = now()
    while now() - steady_from < 3:
        poll(0.1)
    steady = [t for t, angle in sensor.answers() if t >= steady_from]
    sensor.send("sweep 0 199")
    deadline = now() + 30
    while not any(s["angle"] == 199 for _, s in seen.values()):
        if now() > deadline:
            raise CheckFailed("the sweep did not finish within 30 s")
        poll(0.005)
    client.close()

    answered_at = dict((angle, t) for t, angle in sensor.answers() if angle != held)
    swept = [(t, s) for t, s in seen.values() if s["angle"] != held]
    delays = sorted(t - answered_at[s["angle"]] for t, s in swept)
    stamps = sorted(s["time"] - answered_at[s["angle"]] for _, s in swept)
    sweep_times = sorted(answered_at.values())
    ms = lambda xs, q: f"{1000 * xs[min(len(xs) - 1, int(q * len(xs)))]:.1f}"
    figure("reads_per_second_polled_10_hz", f"{(len(steady) - 1) / (steady[-1] - steady[0]):.1f}")
    figure("reads_per_second_polled_200_hz", f"{(len(sweep_times) - 1) / (sweep_times[-1] - sweep_times[0]):.1f}")
    figure("answer_to_poll_ms_median_p95_max", f"{ms(delays, .5)} {ms(delays, .95)} {1000 * delays[-1]:.1f}")
    figure("answer_to_sample_time_ms_median", ms(stamps, .5))
    rtts.sort()
    figure("poll_round_trip_ms_median_max", f"{ms(rtts, .5)} {1000 * rtts[-1]:.1f}")
    scene.verdict("latency-figures", len(swept) == 200, f"{len(swept)} of 200 angles seen by a poll every 5 ms")


def hung_sensor(scene):
    sensor = scene.run(Sensor(["angle 100"]))
    helper = scene.run(Helper())
    # Two clients' sessions, both open before the sensor goes silent (opening the node waits
    # while a read on it hangs). The kernel serves their reads one at a time, so dropping both
    # means waiting out at least one whole kernel timeout for a helper that waits for its reads.
    followers = [scene.run(Follower("hung-a")), scene.run(Follower("hung-b"))]
    for f in followers:
        wait_streaming_at(f, 100, 20)
    since = now()
    sensor.send("silent")
    sensor.wait_for(lambda: sensor.first(r"request \d+ unanswered", since) is not None, 5, "no request went unanswered")
    unanswered_at = sensor.first(r"request \d+ unanswered", since)
    interrupted = lambda: any(f.status() == (INTERRUPTED, STOPPED_RESPONDING) for f in followers)
    try:
        followers[0].wait_for(interrupted, 12, "no interrupted status for a silent sensor")
        # Both followers share a clock with the sensor; the earlier of the two is the one
        # whose read was pending first.
        seen = min(t for f in followers for t, r in f.responses if r["status"] == INTERRUPTED)
        figure("unanswered_to_interrupted_s", f"{seen - unanswered_at:.2f}")
        scene.verdict("unanswered-read-interrupts-within-kernel-timeout", seen - unanswered_at <= 6.5,
                     f"interrupted {seen - unanswered_at:.2f} s after the unanswered request (kernel timeout 5 s)")
    except CheckFailed as e:
        scene.verdict("unanswered-read-interrupts-within-kernel-timeout", False, str(e))

    stopped = now()
    for f in followers:
        f.stop()
    # The helper drops both sessions once they are 5 s unpolled, on its next one-second
    # reaping; duoHinge polls from before that until well after must each be answered at
    # once. A poll caught behind a blocked main thread shows the whole wait in its time.
    client = PortClient(helper.port, timeout=60)
    rtts = []
    while now() - stopped < 8:
        asked = now()
        client.poll("duoHinge", "hung-other-stream")
        rtts.append(now() - asked)
        time.sleep(0.05)
    client.close()
    worst = max(rtts)
    figure("other_stream_poll_worst_ms_while_hung_sessions_dropped", f"{1000 * worst:.0f}")
    scene.verdict("other-streams-never-wait-for-a-hung-sensor", worst <= 1.0,
                 f"a duoHinge poll took {worst:.2f} s while the hung lid sessions were dropped")


SCENES = [
    (no_sensor, ["no-sensor-is-unsupported"]),
    (streaming, ["hidapi-sees-sensor-usage", "streams-exact-angles-in-order", "angle-above-360-is-invalid"]),
    (failed_reads, ["short-report-interrupts-then-resumes", "error-answer-interrupts-then-resumes"]),
    (recreated, ["streams-again-after-device-recreated"]),
    (unreadable_node, ["unreadable-node-is-reported-as-such"]),
    (latency, ["latency-figures"]),
    (hung_sensor, ["unanswered-read-interrupts-within-kernel-timeout", "other-streams-never-wait-for-a-hung-sensor"]),
]


def wanted():
    for word in open("/proc/cmdline").read().split():
        if word.startswith("orbisel.only="):
            return set(filter(None, word.split("=", 1)[1].split(",")))
    return None


def main():
    print(f"NOTE checks started at uptime {open('/proc/uptime').read().split()[0]} s", flush=True)
    only = wanted()
    for run, names in SCENES:
        if only is not None and not only & set(names):
            continue
        scene = Scene(run.__name__, names)
        started = now()
        error = None
        try:
            run(scene)
        except CheckFailed as e:
            error = str(e)
        except Exception as e:  # a broken check must not hide the others
            import traceback  # only now: importing it is slow under emulation
            error = f"{type(e).__name__}: {e}"
            traceback.print_exc(file=sys.stdout)
        scene.close(error)
        print(f"NOTE scene {run.__name__} took {now() - started:.1f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
