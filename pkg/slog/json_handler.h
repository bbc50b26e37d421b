// A handler that writes each record as one line of JSON:
//
//   {"time":"2024-05-01T10:15:30.123456789+02:00","level":"INFO",
//    "source":{"function":"...","file":"...","line":42},"msg":"...",
//    <logger attributes in the order added>, <record attributes>}
//
// followed by a line feed. Groups opened with WithGroup nest the attributes
// added after them as JSON objects; a group that ends up with no members is
// left out. Values are written in their JSON form: text as a string, integers
// and finite doubles as numbers, non-finite doubles as the strings "NaN",
// "+Inf" and "-Inf", durations as whole nanoseconds, lists as arrays, groups
// and source locations as objects.
//
// Each line is written with a single Write call under a lock shared by the
// handler and every handler derived from it, so lines of concurrent records
// never interleave.
#ifndef LUMOR_PKG_SLOG_JSON_HANDLER_H_
#define LUMOR_PKG_SLOG_JSON_HANDLER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/base/writer.h"
#include "pkg/slog/slog.h"

namespace lumor::slog {

// Rewrites one attribute, in place, before it is written. It is called for
// every attribute that is not a group: the built-in "time" and "level" (as
// their texts), "source" (a source location, also for a record made without
// caller information, whose location is then empty) and "msg", with no
// groups; and every logger and record attribute at any depth, with the names
// of the groups that enclose it, outermost first. An attribute left with an
// empty key and an empty text value (Attr{}) is not written.
using ReplaceAttrFunc =
    std::function<void(const std::vector<std::string>& groups, Attr& a)>;

struct JsonHandlerOptions {
  // Records below this level are not handled.
  Level level = Level::kInfo;
  // Writes the "source" member.
  bool add_source = false;
  // Optional attribute rewrite, see ReplaceAttrFunc.
  ReplaceAttrFunc replace_attr = nullptr;
};

// A JSON line handler on `w`. Write errors are returned from Handle.
std::shared_ptr<Handler> NewJsonHandler(std::shared_ptr<base::Writer> w,
                                        JsonHandlerOptions options = {});

// Appends `t` as RFC 3339 text at the zone offset `offset_seconds` east of
// UTC: "2006-01-02T15:04:05.999999999-07:00", with up to nine fraction digits
// and trailing zeros (and a bare point) dropped, and "Z" for offset zero. The
// offset is written in whole minutes.
void AppendRfc3339Nano(std::string& out,
                       std::chrono::system_clock::time_point t,
                       int offset_seconds);

// The local zone's offset east of UTC, in seconds, at `t`.
int LocalOffsetSeconds(std::chrono::system_clock::time_point t);

}  // namespace lumor::slog

#endif  // LUMOR_PKG_SLOG_JSON_HANDLER_H_
