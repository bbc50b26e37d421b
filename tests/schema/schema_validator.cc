/*
 * Judges JSON documents against a schema in two passes. Load first walks the schema with
 * SchemaChecker, which refuses keywords it does not know and malformed values, and compiles each
 * pattern into the Validator's map. Validate then walks schema and document together and collects
 * violations instead of stopping at the first. The second pass reads keyword values without
 * checking their shape, so a keyword added to validate needs a matching check in SchemaChecker.
 * LastJsonDocument stands apart and finds the document to judge in a program's output.
 */
#include "tests/schema/schema_validator.h"

#include <re2/re2.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace lumor::schema {
namespace {

using nlohmann::json;

const std::set<std::string, std::less<>> kTypeNames = {
    "null", "boolean", "object", "array", "number", "string", "integer"};

// "$schema" is in this set too, but SchemaChecker tests for it before it consults the set, so the
// draft is still enforced.
const std::set<std::string, std::less<>> kAnnotations = {
    "$schema",     "$id",      "$comment", "title",
    "description", "examples", "default"};

constexpr std::string_view kDraft =
    "https://json-schema.org/draft/2020-12/schema";

// "~" and "/" are the two characters a JSON pointer token escapes.
std::string PointerToken(std::string_view name) {
  // Escapes in one pass over the input, so the "~" of an escape just written is not escaped again:
  // "a/b~c" becomes "a~1b~0c".
  std::string out;
  for (char c : name) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Child(const std::string& path, std::string_view token) {
  return path + "/" + PointerToken(token);
}

std::string Child(const std::string& path, size_t index) {
  return path + "/" + std::to_string(index);
}

// JSON Schema counts a number with a zero fraction as an integer, so 3.0 passes and 3.5 does not.
// The finite test is needed because the floor of infinity equals infinity.
bool IsIntegral(const json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

bool IsNonNegativeInteger(const json& v) {
  return IsIntegral(v) && v.get<double>() >= 0;
}

// The instance's type name; an integral number counts as "integer" only in
// HasType, so this gives "number" for every number.
std::string TypeName(const json& v) {
  // The name follows how the value is stored and is used only in mismatch messages. For 1.5
  // against "integer" the text reads "type is number, want integer"; 3.0 satisfies "integer" in
  // HasType and so causes no such message.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::object:
      return "object";
    case json::value_t::array:
      return "array";
    case json::value_t::string:
      return "string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "number";
    default:
      return "unknown";
  }
}

bool HasType(const json& v, std::string_view name) {
  if (name == "null") return v.is_null();
  if (name == "boolean") return v.is_boolean();
  if (name == "object") return v.is_object();
  if (name == "array") return v.is_array();
  if (name == "string") return v.is_string();
  if (name == "number") return v.is_number();
  if (name == "integer") return IsIntegral(v);
  return false;
}

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. A two-byte character such
    // as C3 A9 therefore counts once.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string Short(const json& v) {
  std::string s = v.dump();
  // Keeps 57 bytes and adds three dots, so a quoted value takes at most 60 bytes of a message.
  if (s.size() > 60) s = s.substr(0, 57) + "...";
  return s;
}

// Checks a schema before any document is seen and stops at its first fault. Compiled patterns go
// straight into the caller's map, which is held by reference and so must outlive the checker.
class SchemaChecker {
 public:
  explicit SchemaChecker(
      std::map<std::string, std::shared_ptr<const re2::RE2>>& patterns)
      : patterns_(patterns) {}

  bool Check(const json& s, const std::string& path, bool root) {
    if (s.is_boolean()) return true;
    if (!s.is_object())
      return Fail(path, "a schema must be an object or a boolean");
    for (const auto& [key, value] : s.items()) {
      std::string at = Child(path, key);
      if (key == "$schema") {
        // A nested "$schema" is refused even when it names the right draft. A root without the
        // keyword passes.
        if (!root || value != kDraft) {
          return Fail(at, "only the draft 2020-12 meta-schema at the root");
        }
      } else if (kAnnotations.count(key) != 0) {
        continue;
      } else if (key == "type") {
        if (!CheckType(value, at)) return false;
      } else if (key == "enum") {
        if (!value.is_array() || value.empty()) {
          return Fail(at, "enum must be a non-empty array");
        }
      } else if (key == "const") {
        continue;
      } else if (key == "properties") {
        if (!value.is_object()) return Fail(at, "properties must be an object");
        for (const auto& [name, sub] : value.items()) {
          // The path grows with each level, so a fault deep in the schema is reported by its full
          // pointer, such as /properties/a/minItems.
          if (!Check(sub, Child(at, name), false)) return false;
        }
      } else if (key == "required") {
        if (!CheckNames(value, at)) return false;
      } else if (key == "additionalProperties" || key == "items") {
        if (!Check(value, at, false)) return false;
      } else if (key == "prefixItems") {
        if (!value.is_array() || value.empty()) {
          return Fail(at, "prefixItems must be a non-empty array");
        }
        for (size_t i = 0; i < value.size(); ++i) {
          if (!Check(value[i], Child(at, i), false)) return false;
        }
      } else if (key == "minItems" || key == "maxItems" || key == "minLength") {
        if (!IsNonNegativeInteger(value)) {
          return Fail(at, "must be a non-negative integer");
        }
      } else if (key == "minimum" || key == "maximum") {
        if (!value.is_number()) return Fail(at, "must be a number");
      } else if (key == "pattern") {
        if (!value.is_string()) return Fail(at, "pattern must be a string");
        const std::string& text = value.get_ref<const std::string&>();
        auto re = std::make_shared<const re2::RE2>(text, re2::RE2::Quiet);
        if (!re->ok())
          return Fail(at, "pattern does not compile: " + re->error());
        // When the same pattern text occurs twice, emplace keeps the first entry, which serves
        // both places.
        patterns_.emplace(text, std::move(re));
      } else {
        return Fail(at, "keyword \"" + key + "\" is not supported");
      }
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool CheckType(const json& value, const std::string& at) {
    if (value.is_string()) {
      if (kTypeNames.count(value.get_ref<const std::string&>()) == 0) {
        return Fail(at, "unknown type " + value.dump());
      }
      return true;
    }
    if (!value.is_array() || value.empty()) {
      return Fail(at, "type must be a name or a non-empty array of names");
    }
    std::set<std::string> seen;
    for (const json& name : value) {
      if (!name.is_string() ||
          kTypeNames.count(name.get_ref<const std::string&>()) == 0) {
        return Fail(at, "unknown type " + name.dump());
      }
      if (!seen.insert(name.get<std::string>()).second) {
        return Fail(at, "type names must be unique");
      }
    }
    return true;
  }

  bool CheckNames(const json& value, const std::string& at) {
    if (!value.is_array()) return Fail(at, "required must be an array");
    std::set<std::string> seen;
    for (const json& name : value) {
      if (!name.is_string() || !seen.insert(name.get<std::string>()).second) {
        return Fail(at, "required must hold unique member names");
      }
    }
    return true;
  }

  // Returns false so that callers can write "return Fail(...)". Each caller passes the false
  // straight up, so error_ holds the first fault met.
  bool Fail(const std::string& at, const std::string& what) {
    error_ = (at.empty() ? "(root)" : at) + ": " + what;
    return false;
  }

  std::map<std::string, std::shared_ptr<const re2::RE2>>& patterns_;
  std::string error_;
};

}  // namespace

std::optional<Validator> Validator::Load(const json& schema,
                                         std::string* error) {
  Validator v;
  // The checker fills the map of the Validator that is about to be returned, so the patterns are
  // compiled just once, at load time.
  SchemaChecker checker(v.patterns_);
  if (!checker.Check(schema, "", true)) {
    if (error != nullptr) *error = checker.error();
    return std::nullopt;
  }
  v.schema_ = schema;
  return v;
}

std::optional<Validator> Validator::LoadFile(const std::string& path,
                                             std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot open " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  json schema = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  if (schema.is_discarded()) {
    if (error != nullptr) *error = path + ": not valid JSON";
    return std::nullopt;
  }
  std::string why;
  auto v = Load(schema, &why);
  if (!v && error != nullptr) *error = path + ": " + why;
  return v;
}

std::vector<Violation> Validator::Validate(const json& doc) const {
  std::vector<Violation> out;
  validate(schema_, doc, "", out);
  return out;
}

void Validator::validate(const json& s, const json& doc,
                         const std::string& path,
                         std::vector<Violation>& out) const {
  if (s.is_boolean()) {
    if (!s.get<bool>()) out.push_back({path, "no value is allowed here"});
    return;
  }
  if (auto it = s.find("type"); it != s.end()) {
    bool ok = false;
    std::string want;
    if (it->is_string()) {
      want = it->get<std::string>();
      ok = HasType(doc, want);
    } else {
      for (const json& name : *it) {
        if (!want.empty()) want += " or ";
        want += name.get<std::string>();
        // A list is satisfied by one matching name. The loop still runs to its end, so that the
        // message can give them all, as in "integer or null".
        ok = ok || HasType(doc, name.get_ref<const std::string&>());
      }
    }
    if (!ok) {
      out.push_back({path, "type is " + TypeName(doc) + ", want " + want});
      // The other keywords would only repeat the mismatch.
      return;
    }
  }
  if (auto it = s.find("enum"); it != s.end()) {
    bool found = false;
    // Values are compared as JSON, not as text, so numbers match across storage kinds: 1 equals
    // 1.0.
    for (const json& option : *it) found = found || option == doc;
    if (!found) {
      out.push_back({path, Short(doc) + " is not one of " + Short(*it)});
    }
  }
  if (auto it = s.find("const"); it != s.end() && *it != doc) {
    out.push_back({path, Short(doc) + " is not " + Short(*it)});
  }
  // From here on keywords apply only to their own kind of value. A "minimum" says nothing about a
  // string, for instance; only "type" can refuse one.
  if (doc.is_number()) {
    double d = doc.get<double>();
    if (auto it = s.find("minimum"); it != s.end() && d < it->get<double>()) {
      out.push_back({path, Short(doc) + " is below the minimum " + it->dump()});
    }
    if (auto it = s.find("maximum"); it != s.end() && d > it->get<double>()) {
      out.push_back({path, Short(doc) + " is above the maximum " + it->dump()});
    }
  }
  if (doc.is_string()) {
    const std::string& text = doc.get_ref<const std::string&>();
    if (auto it = s.find("minLength");
        it != s.end() && CodePoints(text) < it->get<size_t>()) {
      out.push_back({path, "text " + Short(doc) + " is shorter than " +
                               it->dump() + " characters"});
    }
    if (auto it = s.find("pattern"); it != s.end()) {
      // The lookup cannot miss: SchemaChecker stored each pattern under this same text before the
      // schema was accepted.
      const re2::RE2& re = *patterns_.at(it->get<std::string>());
      if (!re2::RE2::PartialMatch(text, re)) {
        out.push_back({path, Short(doc) + " does not match " + it->dump()});
      }
    }
  }
  if (doc.is_object()) {
    const json* props = nullptr;
    if (auto it = s.find("properties"); it != s.end()) props = &*it;
    if (auto it = s.find("required"); it != s.end()) {
      for (const json& name : *it) {
        if (!doc.contains(name.get<std::string>())) {
          out.push_back({path, "missing required member " + name.dump()});
        }
      }
    }
    auto extra = s.find("additionalProperties");
    for (const auto& [name, value] : doc.items()) {
      std::string at = Child(path, name);
      if (props != nullptr && props->contains(name)) {
        // operator[] on a const object requires the key to exist, which the contains() test above
        // ensures.
        validate((*props)[name], value, at, out);
      } else if (extra != s.end()) {
        // A plain false is handled here so that the message can name the member. A true or a
        // schema goes through the recursion, where true accepts the value.
        if (extra->is_boolean() && !extra->get<bool>()) {
          out.push_back({at, "member \"" + name + "\" is not allowed"});
        } else {
          validate(*extra, value, at, out);
        }
      }
    }
  }
  if (doc.is_array()) {
    size_t first_rest = 0;
    if (auto it = s.find("prefixItems"); it != s.end()) {
      for (size_t i = 0; i < it->size() && i < doc.size(); ++i) {
        validate((*it)[i], doc[i], Child(path, i), out);
      }
      // "items" covers only what lies past the prefix. With two prefix schemas and five elements
      // it applies to indexes 2, 3 and 4; with one element its loop does not run.
      first_rest = it->size();
    }
    if (auto it = s.find("items"); it != s.end()) {
      for (size_t i = first_rest; i < doc.size(); ++i) {
        validate(*it, doc[i], Child(path, i), out);
      }
    }
    if (auto it = s.find("minItems");
        it != s.end() && doc.size() < it->get<size_t>()) {
      out.push_back({path, std::to_string(doc.size()) +
                               " items, want at least " + it->dump()});
    }
    if (auto it = s.find("maxItems");
        it != s.end() && doc.size() > it->get<size_t>()) {
      out.push_back({path, std::to_string(doc.size()) +
                               " items, want at most " + it->dump()});
    }
  }
}

std::string FormatViolations(const std::vector<Violation>& violations) {
  std::string out;
  for (const Violation& v : violations) {
    out += (v.path.empty() ? "(root)" : v.path) + ": " + v.message + "\n";
  }
  return out;
}

std::optional<json> LastJsonDocument(std::string_view out) {
  // Walk the line starts from the last one back to the first.
  size_t end = out.size();
  // For two 7-character objects, each ending in a newline, the first round finds the newline at 15
  // and an empty last line. The second finds the one at 7, and the text from 8 parses as the
  // second object.
  while (true) {
    // When the text begins with a newline, end reaches 0. Then end - 1 would wrap to the largest
    // size_t, the search would restart from the back and the loop might never finish.
    size_t start = end == 0 ? std::string_view::npos : out.rfind('\n', end - 1);
    size_t line = start == std::string_view::npos ? 0 : start + 1;
    // Only objects and arrays that open in the first column are tried, so the indented lines of a
    // pretty-printed report cost no parse.
    if (line < out.size() && (out[line] == '{' || out[line] == '[')) {
      json doc = json::parse(out.substr(line), nullptr,
                             /*allow_exceptions=*/false);
      if (!doc.is_discarded()) return doc;
    }
    if (start == std::string_view::npos) return std::nullopt;
    end = start;
  }
}

}  // namespace lumor::schema
