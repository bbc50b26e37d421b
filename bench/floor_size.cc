// The size floor: a trivial static program that links the two libraries the
// self-test cannot do without, RE2 and c-ares, and calls into each so that
// their code is kept. Its stripped size is what any binary of ours starts
// from.
#include <ares.h>
#include <re2/re2.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string text = argc > 1 ? argv[1] : "64 bytes: time=0.061 ms";
  std::string ms;
  bool matched = RE2::PartialMatch(text, R"(time=([\d.]+) ms)", &ms);

  ares_channel channel = nullptr;
  int rc = ares_library_init(ARES_LIB_INIT_ALL);
  if (rc == ARES_SUCCESS) rc = ares_init(&channel);
  if (channel != nullptr) ares_destroy(channel);
  ares_library_cleanup();

  std::printf("%s %s\n", matched ? ms.c_str() : "-", ares_strerror(rc));
  return 0;
}
