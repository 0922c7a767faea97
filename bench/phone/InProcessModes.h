#pragma once

namespace orbisel::bench {

// In this process, with the real plug-in loaded through the helper's own loader and a
// device simulator as a child process. Each returns the process's exit status.

// From the simulator writing a batch to the sample being recorded in the helper's session,
// where the next poll finds it: one duoHinge and one iPhoneAttitude session at 50 Hz.
int latencyMode(int seconds);
// How long a bridge object's stop(), and its destruction, take on the calling thread while
// its stream runs, over `cycles` cycles each.
int stopMode(int cycles);

}  // namespace orbisel::bench
