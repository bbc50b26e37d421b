// Test helpers that look at this process and its children through /proc.
#ifndef LUMOR_TESTS_SUPPORT_PROCESS_TESTING_H_
#define LUMOR_TESTS_SUPPORT_PROCESS_TESTING_H_

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pkg/base/fs.h"

namespace lumor::testsupport {

// Descriptors open in this process (the directory listing's own included).
inline int CountOpenFds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Processes of group `pgid` that are still alive (zombies count as gone:
// their exit has happened, only their parent's wait is pending).
inline std::vector<int> LiveMembers(int pgid) {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = base::ReadFile(e.path() / "stat");
    if (!stat) continue;
    // "pid (comm) S ppid pgrp ..."; comm may hold spaces and parentheses.
    size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %d %d", &state, &ppid,
                    &pgrp) != 3)
      continue;
    if (pgrp == pgid && state != 'Z' && state != 'X')
      out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace lumor::testsupport

#endif  // LUMOR_TESTS_SUPPORT_PROCESS_TESTING_H_
