/*
 * Runs the shell and returns its result as the exit status.
 */
#include "shell/run.h"

int main() { return nerolan::shell::run(); }
