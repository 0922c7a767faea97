#pragma once

namespace orbisel {

// The whole life of the helper process; main() only calls this.
int runHelperApplication(int argc, char** argv);

}  // namespace orbisel
