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

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;  // the first byte not yet copied
  std::size_t i = 0;
  auto flush = [&](std::size_t upto) {
    out.append(s.data() + start, upto - start);
  };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush(i);
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:  // other control bytes, <, > and &
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = DecodeUtf8(s, i, cp);
    if (n == 0) {
      flush(i);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      flush(i);
      out.append(cp == 0x2028 ? "\\u2028" : "\\u2029");
      start = i + n;
    }
    i += n;
  }
  flush(i);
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

void JsonWriter::NewLine(size_t depth) {
  if (indent_ == 0) return;
  out_.push_back('\n');
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!stack_.empty()) NextItem();
}

void JsonWriter::NextItem() {
  if (stack_.back().count++ > 0) out_.push_back(',');
  NewLine(stack_.size());
}

JsonWriter& JsonWriter::Open(char bracket) {
  BeforeValue();
  out_.push_back(bracket);
  stack_.push_back({0});
  return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
  bool had = stack_.back().count > 0;
  stack_.pop_back();
  if (had) NewLine(stack_.size());
  out_.push_back(bracket);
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
  out_.append(indent_ ? ": " : ":");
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
    out_.append("null");
  }
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  BeforeValue();
  out_.append(v ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_.append("null");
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
