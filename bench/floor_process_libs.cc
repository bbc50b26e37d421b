// The process floor with the two libraries the self-test cannot do without:
// the trivial static program of floor_process.cc that also compiles and
// matches one RE2 pattern and sets up and tears down one c-ares channel
// (which reads /etc/resolv.conf). What the self-test costs beyond this is
// its own work.
#include <ares.h>
#include <re2/re2.h>

#include <iostream>
#include <string>

int main() {
  RE2 pattern(R"(time=([\d.]+) ms)");
  std::string ms;
  bool matched = RE2::PartialMatch("64 bytes: time=0.061 ms", pattern, &ms);

  ares_channel channel = nullptr;
  int rc = ares_library_init(ARES_LIB_INIT_ALL);
  if (rc == ARES_SUCCESS) rc = ares_init(&channel);
  if (channel != nullptr) ares_destroy(channel);
  ares_library_cleanup();

  std::cout << "{\"ms\":\"" << (matched ? ms : "-") << "\",\"ares\":\""
            << ares_strerror(rc) << "\"}\n";
  return 0;
}
