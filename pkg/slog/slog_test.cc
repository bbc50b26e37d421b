#include "pkg/slog/slog.h"

#include <gtest/gtest.h>

#include "pkg/slog/recording.h"

namespace lumor::slog {
namespace {

TEST(LoggerTest, RecordCarriesCallerLocationAndAttributes) {
  auto rec = std::make_shared<RecordingHandler>(Level::kInfo);
  Logger log = Logger(rec).With({String("service", "stats")});
  int line = __LINE__ + 1;
  log.Warn("w", {Int("n", 3)});
  log.Debug("below the handler's level");
  auto records = rec->records();
  ASSERT_EQ(records.size(), 1u);
  const Record& r = records[0];
  EXPECT_EQ(r.level, Level::kWarn);
  EXPECT_EQ(r.message, "w");
  ASSERT_TRUE(r.source.has_value());
  EXPECT_EQ(r.source->line, line);
  EXPECT_NE(r.source->file.find("slog_test.cc"), std::string::npos);
  EXPECT_NE(r.source->function.find("TestBody"), std::string::npos);
  ASSERT_EQ(r.attrs.size(), 2u);
  EXPECT_EQ(r.attrs[0].key, "service");
  EXPECT_EQ(r.attrs[1].key, "n");
  EXPECT_NE(r.time, std::chrono::system_clock::time_point{});
}

// The process default is replaced once here and restored afterwards; the
// plain-text logger stays routed into whatever the default then is.
TEST(DefaultLoggerTest, PlainPrintIsRoutedIntoTheNewDefault) {
  auto previous = Default();
  auto rec = std::make_shared<RecordingHandler>(Level::kInfo);
  auto logger = std::make_shared<const Logger>(rec);
  SetDefault(logger);
  EXPECT_EQ(Default(), logger);

  PlainPrint("Unable to convert X=abc to int\n");
  PlainPrint("two\n\n");
  SetDefault(previous);

  auto records = rec->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::kInfo);
  EXPECT_EQ(records[0].message, "Unable to convert X=abc to int");
  // Made without caller information.
  EXPECT_FALSE(records[0].source.has_value());
  EXPECT_TRUE(records[0].attrs.empty());
  // Only one line end is removed.
  EXPECT_EQ(records[1].message, "two\n");
}

}  // namespace
}  // namespace lumor::slog
