// Small file helpers shared by the tests of this folder.
#ifndef LUMOR_PKG_LOGFILE_FILE_TESTING_H_
#define LUMOR_PKG_LOGFILE_FILE_TESTING_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace lumor::logfile::testing {

// What `path` holds; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// The names in `dir`, but for the lock file that every writer of
// "agent.log" makes beside it (the lock's own tests look at it).
inline std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename() != "agent.log.lock")
      out.insert(e.path().filename().string());
  }
  return out;
}

}  // namespace lumor::logfile::testing

#endif  // LUMOR_PKG_LOGFILE_FILE_TESTING_H_
