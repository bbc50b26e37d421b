// JSON text output, shared by the report and the log lines.
//
// Strings are escaped for safe embedding: quotation mark and backslash,
// \b \f \n \r \t, other control bytes as \u00XX, <, > and & as \u003c,
// \u003e and \u0026, U+2028 and U+2029 as escapes, and every byte that is not
// part of valid UTF-8 as \ufffd. Doubles are written in the shortest form
// that reads back the same, plainly from 1e-6 up to (not including) 1e21 and
// for zero, otherwise in exponent form (1e-7, 1e+21); integral doubles carry
// no point. A non-finite double cannot be written: the writer records the
// failure and Finish gives an error instead of the text.
#ifndef LUMOR_PKG_BASE_JSON_H_
#define LUMOR_PKG_BASE_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/base/result.h"
#include "pkg/base/value.h"

namespace lumor::base {

// Appends `s` as a quoted, escaped JSON string.
void AppendJsonString(std::string& out, std::string_view s);
// `key` as AppendJsonString writes it and a colon, after a comma when
// `comma`: one member's key in compact JSON.
void AppendJsonKey(std::string& out, std::string_view key, bool comma);
// Appends a JSON number; returns false (appending nothing) for NaN or infinity.
bool AppendJsonDouble(std::string& out, double v);

// A member key fixed when the program is built, held as the text that starts
// the member: the quoted key, the colon and a space ("\"id\": "), so that
// writing it is one copy. Only a key that needs no escape can be made
// (printable ASCII but the quote, the backslash, <, > and &): any other does
// not compile.
template <size_t N>
struct JsonKey {
  template <size_t M>
  consteval JsonKey(const char (&key)[M]) : JsonKey(std::string_view(key)) {}
  consteval explicit JsonKey(std::string_view key) : text{} {
    if (key.size() != N) throw "JsonKey: wrong length";
    text[0] = '"';
    for (size_t i = 0; i < N; ++i) {
      const char c = key[i];
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' ||
          c == '>' || c == '&')
        throw "JsonKey: the key needs an escape";
      text[i + 1] = c;
    }
    text[N + 1] = '"';
    text[N + 2] = ':';
    text[N + 3] = ' ';
  }
  constexpr std::string_view view() const { return {text, sizeof text}; }

  char text[N + 4];
};
template <size_t M>
JsonKey(const char (&)[M]) -> JsonKey<M - 1>;

// A JsonKey of any length, for tables of keys.
class JsonKeyView {
 public:
  template <size_t N>
  constexpr JsonKeyView(const JsonKey<N>& key) : text_(key.view()) {}
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// Streams one JSON document. With indent 0 the output is compact
// ({"a":1,"b":[2]}); with indent n every member and element stands on its own
// line, indented n spaces per level, with ": " between key and value.
class JsonWriter {
 public:
  explicit JsonWriter(int indent = 0);

  // Makes room for `bytes` of text, so that a document of about that size is
  // written without growing the buffer again and again.
  void Reserve(size_t bytes) { out_.reserve(bytes); }

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& Key(JsonKeyView key);

  JsonWriter& String(std::string_view s);
  JsonWriter& Int(std::int64_t v);
  JsonWriter& Uint(std::uint64_t v);
  JsonWriter& Double(double v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // An artifact value: null, number, text or boolean.
  JsonWriter& Value(const base::Value& v);

  // False once a value could not be encoded (a non-finite double).
  bool ok() const { return ok_; }
  const std::string& str() const { return out_; }
  // The text, or an error when a value could not be encoded.
  Result<std::string> Finish();

 private:
  // Before a value: the comma and line break an array element takes (none
  // after a key, none at the top level).
  void BeforeValue();
  // The comma after an earlier member or element, then the line break.
  void NextItem();
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);

  size_t indent_;
  // How many objects and arrays are open, and whether the innermost one has
  // nothing in it yet. Every enclosing one holds at least the open one, so
  // that is all the layout needs to know of them.
  size_t depth_ = 0;
  bool empty_ = false;
  bool ok_ = true;
  bool after_key_ = false;
  // "," and, with an indent, "\n" and the indent of the deepest level open so
  // far: what goes before an item, as a prefix of this text.
  std::string separator_;
  std::string out_;
};

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_JSON_H_
