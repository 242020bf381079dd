/*
 * Passes the command line to zdbilling::Main and returns its result as exit status.
 */
#include "zdbilling/startup.h"

int main(int argc, char** argv) { return zdbilling::Main(argc, argv); }
