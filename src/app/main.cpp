/*
 * Entry point that passes the command-line arguments straight to quillon::app::run.
 */
#include "app/startup.h"

// run never returns here normally: every path through it ends the process with _Exit.
int main(int argc, char** argv) { quillon::app::run(argc, argv); }
