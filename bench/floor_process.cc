// The process floor: the smallest C++ program of the same kind as the
// self-test (static, libstdc++, a line on standard output). Measured beside
// the self-test, it shows what starting and ending any process costs here,
// the runner's share of peak RSS included.
#include <cstdio>
#include <string>

int main() {
  std::string line = "{}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}
