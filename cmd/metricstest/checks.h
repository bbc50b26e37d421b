// The 38 metric checks: five general rules, a few rules of their own, and the
// fixed list that applies them to the second snapshot.
#ifndef LUMOR_CMD_METRICSTEST_CHECKS_H_
#define LUMOR_CMD_METRICSTEST_CHECKS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/metricstest/report.h"
#include "internal/stats/records.h"
#include "pkg/base/value.h"

namespace lumor::metricstest {

// The kind of the default-route link, read from the report's connection type:
// "wifi" and "wired" exactly; anything else, the empty text included, is
// neither.
enum class ConnectionKind { kNeither, kWiFi, kWired };
ConnectionKind KindOf(std::string_view connection_type);

// The general rule. The value text is the value's default text ("<nil>" for
// none). Not applicable: "N/A". No value, an empty text or "<nil>":
// "MISSING". A value text equal to a non-empty `zero`: "PARTIAL", with the
// note "got zero/default value" unless `note` is given. Otherwise "OK". The
// given note is kept in every other outcome.
result check(std::string_view id, std::string_view metric,
             const base::Value& value, std::string_view zero, bool applicable,
             std::string_view note);
// Two-decimal value text; "ERROR" with "got error value" when `value` equals
// `error_value` exactly, else "OK".
result checkFloat(std::string_view id, std::string_view metric, double value,
                  double error_value);
// Decimal value text; "MISSING" with "got zero" for 0, else "OK".
result checkUint(std::string_view id, std::string_view metric,
                 std::uint64_t value);
result checkInt(std::string_view id, std::string_view metric, base::Word value);
// Battery level: no value is a machine without battery, a negative double a
// battery that gave no level; both "OK" with a note. Any other double is
// "OK"; another type is "ERROR" ("unexpected type").
result checkPowerPct(std::string_view id, std::string_view metric,
                     const base::Value& value);

// Every check of the list, in order, over the closed record of the second
// snapshot and the completed artifact map.
std::vector<result> RunChecks(const stats::Stats& s, const base::ArtifactMap& m,
                              ConnectionKind kind);

// The number of checks in the list.
inline constexpr size_t kCheckCount = 38;

}  // namespace lumor::metricstest

#endif  // LUMOR_CMD_METRICSTEST_CHECKS_H_
