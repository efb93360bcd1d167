// Entry of the bbs-sim program: the command line parsed and dispatched.
#pragma once

namespace bbssim {

// Exit status: 0 done, 1 a failure, 2 a wrong command line. Failures and
// command-line errors are one line on standard error.
int main_entry(int argc, char** argv);

}  // namespace bbssim
