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
  // The qualified name alone: no return type, no parameter list.
  EXPECT_EQ(
      r.source->function,
      "lumor::slog::{anonymous}::"
      "LoggerTest_RecordCarriesCallerLocationAndAttributes_Test::TestBody");
  ASSERT_EQ(r.attrs.size(), 2u);
  EXPECT_EQ(r.attrs[0].key, "service");
  EXPECT_EQ(r.attrs[1].key, "n");
  EXPECT_NE(r.time, std::chrono::system_clock::time_point{});
}

// Signatures as GCC and clang write them for std::source_location.
TEST(FunctionNameTest, QualifiedNameOfSignature) {
  struct Case {
    const char* signature;
    const char* want;
  };
  const Case cases[] = {
      {"void lumor::settings::setLogger()", "lumor::settings::setLogger"},
      {"int main()", "main"},
      {"lumor::base::Result<std::unique_ptr<lumor::logfile::RotatingWriter> > "
       "lumor::settings::setLogger(const lumor::settings::AgentLogDeps&, "
       "std::intptr_t)",
       "lumor::settings::setLogger"},
      // Qualifiers, and the template arguments list of GCC and of clang.
      {"std::vector<std::__cxx11::basic_string<char> > n::X<T>::g(const T&, "
       "int (*)(int)) const [with T = std::pair<int, int>]",
       "n::X<T>::g"},
      {"std::vector<std::string> n::X<std::pair<int, int>>::g(const T &) "
       "const [T = std::pair<int, int>]",
       "n::X<std::pair<int, int>>::g"},
      {"void n::X<T>::operator()() && [with T = int]", "n::X<T>::operator()"},
      {"bool n::X<T>::operator<(const n::X<T>&) const", "n::X<T>::operator<"},
      {"n::X<T>& n::X<T>::operator=(n::X<T>&&)", "n::X<T>::operator="},
      {"n::X<T>::operator bool() const", "n::X<T>::operator bool"},
      {"n::Y::~Y()", "n::Y::~Y"},
      {"std::unique_ptr<int> n::{anonymous}::anon()", "n::{anonymous}::anon"},
      {"auto n::(anonymous namespace)::anon()::(anonymous class)::operator()"
       "(int) const",
       "n::(anonymous namespace)::anon()::(anonymous class)::operator()"},
      // A lambda has no parameter list of its own to drop.
      {"lumor::stats::Start()::<lambda()>",
       "lumor::stats::Start()::<lambda()>"},
      {"n::anon()::<lambda(auto:14)> [with auto:14 = int]",
       "n::anon()::<lambda(auto:14)>"},
      // Names alone, and text that is no signature, come back whole.
      {"setLogger", "setLogger"},
      {"", ""},
      {"(", "("},
      {")", ")"},
      {"]", "]"},
      {"f) ]", "f) ]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FunctionName(c.signature), c.want) << c.signature;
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
