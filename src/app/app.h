// Start-up, the two ways out, and the worker threads.
#pragma once

namespace tarn {

// The main program: returns the exit status.
int tarn_main(int argc, char** argv);

}  // namespace tarn
