// Artifact values and the artifact map.
//
// An artifact map carries the figures of one statistics snapshot under text
// keys. A key is present only when its figure was measured; each key always
// carries the same value type.
#ifndef LUMOR_PKG_BASE_VALUE_H_
#define LUMOR_PKG_BASE_VALUE_H_

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace lumor::base {

// The platform's native signed word: 32 bits on armhf, 64 bits on x86-64.
using Word = std::intptr_t;

// No value, a double, an unsigned 64-bit integer, a signed word, a text or a
// boolean.
using Value = std::variant<std::monostate, double, std::uint64_t, Word,
                           std::string, bool>;

using ArtifactMap = std::map<std::string, Value, std::less<>>;

// The map's entry for `key`, or no value when the key is absent.
inline Value Lookup(const ArtifactMap& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? Value{} : it->second;
}

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_VALUE_H_
