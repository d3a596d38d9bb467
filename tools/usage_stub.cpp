/*
 * Prints a fixed usage line to stdout, reading no arguments.
 */
#include <cstdio>
int main() {
  std::puts("Usage: MIRLANTO <name> <f>");
  // Nonzero, so shells treat every run as failed.
  return 50;
}
