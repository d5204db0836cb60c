// A console program that prints one line: when the line arrives, this machine runs Windows
// programs of the build's architecture (under Wine), and the build's suite can run.
#include <cstdio>

int main() {
  std::puts(sizeof(void*) == 4 ? "wine-probe: i686 runs" : "wine-probe: x86_64 runs");
  return 0;
}
