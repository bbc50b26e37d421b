#include "pkg/base/json.h"

#include <array>
#include <cmath>
#include <string>

#include "pkg/base/format.h"
#include "pkg/base/shortest.h"
#include "pkg/base/utf8.h"

namespace lumor::base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that go into a JSON string as they are: printable ASCII other than
// the quote, the backslash and the HTML-sensitive <, > and &.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}();

// The letter of the two-character escape of `c` (\" \\ \b \f \n \r \t), or 0
// for a byte written as \u00XX.
char ShortEscape(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
      return static_cast<char>(c);
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// Appends the escaped form of the byte or UTF-8 sequence at s[i], which is
// not plain, and returns its length. Kept out of AppendJsonString, so that
// the loop over plain runs, which nearly every text is, stays small.
[[gnu::noinline]] std::size_t AppendEscape(std::string& out, std::string_view s,
                                           std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  const char* text = buf;
  std::size_t len = sizeof buf;
  std::size_t n = 1;  // the bytes of `s` taken
  if (c < 0x80) {
    // Control bytes, the quote, the backslash, <, > and &.
    if (const char letter = ShortEscape(c)) {
      buf[1] = letter;
      len = 2;
    }
  } else {
    char32_t cp = 0;
    n = DecodeUtf8(s, i, cp);
    if (n == 0) {
      text = "\\ufffd";
      n = 1;
    } else if (cp == 0x2028 || cp == 0x2029) {
      text = cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      text = s.data() + i;  // any other character as it is
      len = n;
    }
  }
  out.append(text, len);
  return n;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* const data = s.data();
  const std::size_t size = s.size();
  std::size_t i = 0;
  for (;;) {
    // A run of plain bytes goes over in one append.
    const std::size_t start = i;
    while (i < size && kPlain[static_cast<unsigned char>(data[i])]) ++i;
    out.append(data + start, i - start);
    if (i == size) break;
    i += AppendEscape(out, s, i);
  }
  out.push_back('"');
}

void AppendJsonKey(std::string& out, std::string_view key, bool comma) {
  if (comma) out.push_back(',');
  AppendJsonString(out, key);
  out.push_back(':');
}

bool AppendJsonDouble(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  // The shortest digits that read back as v. In the plain range they are
  // padded with zeros, not extended to the exact binary
  // value: 1.2345678901234568e+20 prints as 123456789012345680000, not
  // 123456789012345683968.
  if (std::signbit(v)) out.push_back('-');
  const ShortestDecimal d = Shortest(v);
  const double abs = std::fabs(v);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    // Exponent form without leading exponent zeros: 1e-7, 1.5e+21.
    AppendExponentForm(out, d, 1);
  } else {
    AppendPlain(out, d);
  }
  return true;
}

JsonWriter::JsonWriter(int indent)
    : indent_(indent > 0 ? static_cast<std::size_t>(indent) : 0),
      separator_(indent > 0 ? ",\n" : ",") {}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) NextItem();
}

void JsonWriter::NextItem() {
  // The comma (none before a container's first item), then with an indent
  // the line break and the indent of this depth: one append.
  const std::size_t skip = empty_ ? 1 : 0;
  const std::size_t len = indent_ ? 2 + depth_ * indent_ : 1;
  out_.append(separator_.data() + skip, len - skip);
  empty_ = false;
}

JsonWriter& JsonWriter::Open(char bracket) {
  BeforeValue();
  out_.push_back(bracket);
  ++depth_;
  empty_ = true;
  if (indent_ && separator_.size() < 2 + depth_ * indent_)
    separator_.append(indent_, ' ');
  return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
  const bool had = !empty_;
  --depth_;
  // The line break and the indent of the enclosing depth.
  if (had && indent_) out_.append(separator_.data() + 1, 1 + depth_ * indent_);
  out_.push_back(bracket);
  // The enclosing container now holds at least this one.
  empty_ = false;
  return *this;
}

JsonWriter& JsonWriter::BeginObject() { return Open('{'); }
JsonWriter& JsonWriter::EndObject() { return Close('}'); }
JsonWriter& JsonWriter::BeginArray() { return Open('['); }
JsonWriter& JsonWriter::EndArray() { return Close(']'); }

Result<std::string> JsonWriter::Finish() {
  if (!ok_)
    return Error::New("json: unsupported value: a number that is not finite");
  return std::move(out_);
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  NextItem();
  AppendJsonString(out_, key);
  out_.append(": ", indent_ ? 2 : 1);
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(JsonKeyView key) {
  NextItem();
  // The quoted key and ": ", without the space when compact.
  const std::string_view text = key.text();
  out_.append(text.data(), indent_ ? text.size() : text.size() - 1);
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  BeforeValue();
  AppendJsonString(out_, s);
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t v) {
  BeforeValue();
  AppendInt(out_, v);
  return *this;
}

JsonWriter& JsonWriter::Uint(std::uint64_t v) {
  BeforeValue();
  AppendUint(out_, v);
  return *this;
}

JsonWriter& JsonWriter::Double(double v) {
  BeforeValue();
  if (!AppendJsonDouble(out_, v)) {
    ok_ = false;
    out_.append("null", 4);
  }
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  BeforeValue();
  if (v) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_.append("null", 4);
  return *this;
}

JsonWriter& JsonWriter::Value(const base::Value& v) {
  struct Visitor {
    JsonWriter& w;
    void operator()(std::monostate) const { w.Null(); }
    void operator()(double d) const { w.Double(d); }
    void operator()(std::uint64_t u) const { w.Uint(u); }
    void operator()(Word i) const { w.Int(i); }
    void operator()(const std::string& s) const { w.String(s); }
    void operator()(bool b) const { w.Bool(b); }
  };
  std::visit(Visitor{*this}, v);
  return *this;
}

}  // namespace lumor::base
