// Compiled, never linked, by the artifact_keys_compile_* tests, one case at a
// time (-DCASE=N). Case 0 uses the keys as the export and the report do and
// must compile; every other case is a mistake the keys exist to catch, and
// must not compile.
#include "internal/stats/artifact_keys.h"

namespace lumor::stats {

void UseKeys(base::ArtifactMap& m) {
#if CASE == 0
  Put(m, ArtifactKeys::kWifiTxRate, base::Word{54});
  Put(m, ArtifactKeys::kWifiSSID, std::string("lab"));
  (void)Lookup(m, ArtifactKeys::kWifiTxRate);
  (void)EntryText(m, ArtifactKeys::kWifiSSID);
  (void)ValueOr(m, ArtifactKeys::kSystemMemUsed, 0.0);
#elif CASE == 1
  // A misspelt key.
  Put(m, ArtifactKeys::kWifiTxRat, base::Word{54});
#elif CASE == 2
  // A value of another type than the key's: a double into a word key.
  Put(m, ArtifactKeys::kWifiTxRate, 54.0);
#elif CASE == 3
  // A key made outside the one list.
  static constexpr ArtifactKey<base::Word> kMine{"wifi_tx_rate"};
  Put(m, kMine, base::Word{54});
#elif CASE == 4
  // A bare text where a key is wanted.
  (void)Lookup(m, "wifi_tx_rate");
#elif CASE == 5
  // A read as another type than the key's: a word fallback for a double key.
  (void)ValueOr(m, ArtifactKeys::kSystemMemUsed, base::Word{0});
#endif
}

}  // namespace lumor::stats
