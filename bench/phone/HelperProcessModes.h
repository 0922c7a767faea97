#pragma once

namespace orbisel::bench {

// Around the real `OrbiselHelper --serve`, with device simulators and a client polling over
// the port, all in a private runtime directory. Each returns the process's exit status.

// The helper's CPU use, from /proc/PID/stat, over `seconds` with one duoHinge and one
// iPhoneAttitude session streaming at 50 Hz and each polled at 10 Hz.
int cpuMode(int seconds);
// The helper's resident memory over `seconds` with `sessions` phone sessions streaming,
// each for a device of its own, sampled every few seconds.
int memoryMode(int seconds, int sessions);

}  // namespace orbisel::bench
