/*
 * Hands the command line to tarn_main(), whose result becomes the exit status.
 */
#include "app/app.h"

int main(int argc, char** argv) { return tarn::tarn_main(argc, argv); }
