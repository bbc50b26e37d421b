// JSON renderings of the measurement records, with their lower camel case
// keys. Members marked "omitted" in records.h are left out when zero, empty,
// false or absent; the others are always written.
//
//   base::JsonWriter w;
//   AppendJson(w, power);  // {"source":"ac","powerProfile":"balanced"}
//   base::Result<std::string> text = ToJson(lan);
#ifndef LUMOR_INTERNAL_STATS_RECORDS_JSON_H_
#define LUMOR_INTERNAL_STATS_RECORDS_JSON_H_

#include <string>

#include "internal/stats/records.h"
#include "pkg/base/json.h"
#include "pkg/base/result.h"

namespace lumor::stats {

// Each writes one JSON object as the writer's next value.
void AppendJson(base::JsonWriter& w, const WiFiDetails& d);
void AppendJson(base::JsonWriter& w, const WiredDetails& d);
void AppendJson(base::JsonWriter& w, const ConnectionInfo& c);
void AppendJson(base::JsonWriter& w, const WiFiStability& s);
void AppendJson(base::JsonWriter& w, const GatewayInfo& g);
void AppendJson(base::JsonWriter& w, const LocalConditions& l);
void AppendJson(base::JsonWriter& w, const LANDiagnostics& lan);
void AppendJson(base::JsonWriter& w, const PowerInfo& p);

// Compact JSON text of one record. Fails when a double of the record is not
// finite (JSON has no form for it).
template <class Record>
requires requires(base::JsonWriter& w, const Record& r) { AppendJson(w, r); }
base::Result<std::string> ToJson(const Record& record) {
  base::JsonWriter w;
  AppendJson(w, record);
  return w.Finish();
}

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_RECORDS_JSON_H_
