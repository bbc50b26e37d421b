// Reads what each lab scenario fixes in a metricstest run from the scenario's
// run.want (tests/e2e/scenarios/<name>/run.want; the format is in
// docs/lab.md).
#include "tests/e2e/scenarios.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace lumor::e2e {
namespace {

namespace fs = std::filesystem;

// The line's words, split at blanks; a JSON string, object or array is one
// word whatever blanks it holds. Empty with `error` set when a string or
// bracket is left open.
std::vector<std::string> Words(const std::string& line, std::string& error) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    // One turn of the outer loop reads one word, from `start` up to `i`. `depth` counts the
    // brackets open outside strings.
    size_t start = i;
    int depth = 0;
    bool in_string = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (in_string) {
        // Steps over the escaped character, so \" does not end the string. A backslash at the very
        // end moves `i` past the line, but the string is then still open and the error return
        // below comes before substr.
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
          // Outside brackets the closing quote ends the word; inside them the string is only a
          // part of it.
          if (depth == 0) {
            ++i;
            break;
          }
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        // In {"a": [1, 2]} the depth goes 1, 2, 1, 0, and the word ends at the last brace, with
        // its blanks kept.
        if (--depth == 0) {
          ++i;
          break;
        }
      } else if ((c == ' ' || c == '\t') && depth == 0) {
        break;
      }
    }
    if (in_string || depth > 0) {
      error = "unclosed string or bracket";
      return {};
    }
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

// ">0", ">=0" or a JSON value.
std::optional<Want> ParseWant(const std::string& word) {
  // Tested before the JSON parse, as neither mark is valid JSON.
  if (word == ">0") return Want::Positive();
  if (word == ">=0") return Want::NonNegative();
  // With exceptions off, text that is not JSON gives a discarded value instead of a throw.
  Json j = Json::parse(word, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return Want::Eq(std::move(j));
}

std::optional<std::string> ParseString(const std::string& word) {
  Json j = Json::parse(word, nullptr, /*allow_exceptions=*/false);
  // A discarded value is not a string either, so this one test refuses both broken JSON and JSON
  // of another type.
  if (!j.is_string()) return std::nullopt;
  return j.get<std::string>();
}

bool KnownMember(const std::string& name) {
  const auto& m = ReportMembers();
  return std::find(m.begin(), m.end(), name) != m.end();
}

bool KnownCheck(const std::string& id) {
  for (const auto& [check, metric] : CheckList()) {
    if (check == id) return true;
  }
  return false;
}

// One line of run.want into `e`; the problem with it, or "".
std::string ParseLine(const std::string& line, Expectation& e) {
  static const std::set<std::string> kStatuses = {"OK", "PARTIAL", "MISSING",
                                                  "N/A", "ERROR"};
  std::string error;
  std::vector<std::string> w = Words(line, error);
  if (!error.empty()) return error;
  // w[0] exists: ParseRunWant passes on only lines with something other than blanks, and Words
  // returns at least one word for these or sets `error`.
  const std::string& kind = w[0];
  const size_t n = w.size();
  // The word count, keyword included, is part of each match, so a line with too few or too many
  // words ends in the last branch. A later hostname or dns line replaces an earlier one, while the
  // other kinds add up.
  if (kind == "hostname" && n == 2) {
    auto s = ParseString(w[1]);
    if (!s) return "the host name is not a JSON string";
    e.hostname = *s;
  } else if (kind == "member" && n == 3) {
    if (!KnownMember(w[1])) return "no report member " + w[1];
    auto want = ParseWant(w[2]);
    if (!want) return "not >0, >=0 or a JSON value: " + w[2];
    e.report.emplace_back(w[1], std::move(*want));
  } else if (kind == "row" && (n == 4 || n == 5)) {
    if (!KnownCheck(w[1])) return "no check " + w[1];
    if (!kStatuses.count(w[2])) return "no status " + w[2];
    auto want = ParseWant(w[3]);
    // A result's value is text, so "36" is accepted and a bare 36 is refused. The marks >0 and >=0
    // pass, as their kind is not kEqual.
    if (!want || (want->kind == Want::Kind::kEqual && !want->json.is_string()))
      return "the value is not >0, >=0 or a JSON string: " + w[3];
    std::string note;
    if (n == 5) {
      auto s = ParseString(w[4]);
      if (!s) return "the note is not a JSON string: " + w[4];
      note = *s;
    }
    e.rows.push_back({w[1], w[2], std::move(*want), note});
  } else if (kind == "log" && n == 4) {
    auto msg = ParseString(w[2]);
    Json attrs = Json::parse(w[3], nullptr, /*allow_exceptions=*/false);
    if (!msg || !attrs.is_object())
      return "want log LEVEL \"MESSAGE\" {ATTRIBUTES}";
    e.logs.push_back({w[1], *msg, std::move(attrs)});
  } else if (kind == "no-log" && n == 2) {
    auto msg = ParseString(w[1]);
    if (!msg) return "the message is not a JSON string";
    e.forbidden_msgs.push_back(*msg);
  } else if (kind == "dns" && n == 3) {
    auto prefix = ParseString(w[1]);
    int min = 0;
    // A count of 0 is refused because 0 in min_dns_lines means that there is no check.
    if (!prefix || !(std::istringstream(w[2]) >> min) || min < 1)
      return "want dns \"PREFIX\" COUNT";
    e.dns_prefix = *prefix;
    e.min_dns_lines = min;
  } else {
    return "not a hostname, member, row, log, no-log or dns line with its "
           "words";
  }
  return "";
}

}  // namespace

// Carries on after a bad line, so one call names all the bad lines, and what it returns still
// holds the lines that did read.
Expectation ParseRunWant(const std::string& text,
                         std::vector<std::string>& problems) {
  Expectation e;
  std::istringstream in(text);
  std::string line;
  // Counts blank and comment lines too, so the number is the line's place in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    size_t first = line.find_first_not_of(" \t");
    // A # starts a comment only as the first character that is not a blank; further on it belongs
    // to a word.
    if (first == std::string::npos || line[first] == '#') continue;
    std::string problem = ParseLine(line, e);
    if (!problem.empty()) {
      problems.push_back("line " + std::to_string(number) + ": " + problem);
    }
  }
  return e;
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> all;
  std::error_code ec;
  // With `ec`, a directory that cannot be opened gives an empty list instead of a throw;
  // EveryRunWantReads fails on that empty list.
  for (const auto& entry : fs::directory_iterator(LAB_SCENARIOS_DIR, ec)) {
    fs::path want = entry.path() / "run.want";
    // Passes over entries without a run.want, so a scenario may lack one and is then not listed.
    if (!fs::is_regular_file(want)) continue;
    Scenario s;
    s.name = entry.path().filename().string();
    std::ifstream in(want, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> problems;
    s.want = ParseRunWant(text.str(), problems);
    for (const std::string& p : problems) {
      s.problems.push_back(want.string() + " " + p);
    }
    all.push_back(std::move(s));
  }
  // Directory iteration has no fixed order; sorting makes the result the same on each machine.
  std::sort(all.begin(), all.end(), [](const Scenario& a, const Scenario& b) {
    return a.name < b.name;
  });
  return all;
}

}  // namespace lumor::e2e
