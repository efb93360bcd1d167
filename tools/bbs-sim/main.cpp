// bbs-sim: the stand-in BBBS system that Tarn/2 is demonstrated and tested
// against.
#include "cli.h"

int main(int argc, char** argv) { return bbssim::main_entry(argc, argv); }
