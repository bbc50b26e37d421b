// The process floor: the smallest C++ program of the same kind as the
// self-test (static, libstdc++ with its streams, a line on standard output).
// Measured beside the self-test, it shows what starting and ending any
// process costs here, the runner's share of peak RSS included.
#include <iostream>

int main() {
  std::cout << "{}\n";
  return 0;
}
