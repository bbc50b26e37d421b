// report_schema_check SCHEMA [FILE]: validates the last JSON document of FILE
// (standard input when absent), such as metricstest's standard output, against
// a JSON Schema. Prints every violation to standard error.
// Exit status: 0 valid, 1 invalid or no JSON document, 2 usage or schema error.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/schema/schema_validator.h"

int main(int argc, char** argv) {
  using lumor::schema::Validator;
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: report_schema_check SCHEMA [FILE]\n";
    return 2;
  }
  std::string error;
  auto validator = Validator::LoadFile(argv[1], &error);
  if (!validator) {
    std::cerr << "report_schema_check: " << error << "\n";
    return 2;
  }
  std::stringstream text;
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::cerr << "report_schema_check: cannot open " << argv[2] << "\n";
      return 2;
    }
    text << in.rdbuf();
  } else {
    text << std::cin.rdbuf();
  }
  auto doc = lumor::schema::LastJsonDocument(text.str());
  if (!doc) {
    std::cerr << "report_schema_check: no JSON document in the input\n";
    return 1;
  }
  auto violations = validator->Validate(*doc);
  if (!violations.empty()) {
    std::cerr << lumor::schema::FormatViolations(violations);
    return 1;
  }
  return 0;
}
