// A small JSON Schema (draft 2020-12) validator for tests: enough of the
// language to check metricstest's report against docs/report.schema.json,
// and strict about the rest.
//
// Supported assertion keywords: type (one name or a list of names, "integer"
// included), enum, const, properties, required, additionalProperties
// (boolean or schema), items, prefixItems, minItems, maxItems, minimum,
// maximum, minLength (counted in code points) and pattern (RE2 syntax,
// unanchored as in JSON Schema). Annotations that assert nothing are accepted
// and ignored: $schema, $id, $comment, title, description, examples, default.
//
// Any other keyword makes Load fail, so a document is never judged valid
// because a rule was silently skipped.
//
// Example:
//   std::string error;
//   auto v = schema::Validator::LoadFile("docs/report.schema.json", &error);
//   auto report = schema::LastJsonDocument(captured_stdout);
//   auto violations = v->Validate(*report);
//   EXPECT_TRUE(violations.empty()) << schema::FormatViolations(violations);
#ifndef LUMOR_TESTS_SCHEMA_SCHEMA_VALIDATOR_H_
#define LUMOR_TESTS_SCHEMA_SCHEMA_VALIDATOR_H_

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace lumor::schema {

// One place where a document breaks its schema.
struct Violation {
  std::string path;     // JSON pointer of the offending value; "" is the root
  std::string message;  // what is wrong there
};

class Validator {
 public:
  // Checks `schema` and keeps it. On failure returns nothing and sets
  // *error to a text naming the JSON pointer of the faulty schema part.
  static std::optional<Validator> Load(const nlohmann::json& schema,
                                       std::string* error);
  // Reads and parses the file, then Load.
  static std::optional<Validator> LoadFile(const std::string& path,
                                           std::string* error);

  // Every violation of the schema by `doc`, in document order; empty when
  // `doc` is valid.
  std::vector<Violation> Validate(const nlohmann::json& doc) const;

  const nlohmann::json& schema() const { return schema_; }

 private:
  Validator() = default;
  void validate(const nlohmann::json& schema, const nlohmann::json& doc,
                const std::string& path, std::vector<Violation>& out) const;

  nlohmann::json schema_;
  // Compiled patterns, keyed by their text; shared so a Validator copies
  // cheaply.
  std::map<std::string, std::shared_ptr<const re2::RE2>> patterns_;
};

// One line per violation: "<path>: <message>", "(root)" for the root.
std::string FormatViolations(const std::vector<Violation>& violations);

// The last JSON document in `out` (a program's standard output): the last
// line start from which the rest of the text parses as exactly one JSON value
// (trailing white space allowed). Log lines written ahead of a report are
// thereby skipped. Nothing when no such document exists.
std::optional<nlohmann::json> LastJsonDocument(std::string_view out);

}  // namespace lumor::schema

#endif  // LUMOR_TESTS_SCHEMA_SCHEMA_VALIDATOR_H_
