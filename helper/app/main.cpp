/*
 * Hands the arguments to runHelperApplication, whose result becomes the exit status.
 */
#include "HelperApplication.h"

int main(int argc, char** argv) { return orbisel::runHelperApplication(argc, argv); }
