// The JSON string escaper over any bytes.
//
// Properties: the output is one JSON string that a strict decoder accepts
// (quoted, no raw control bytes, only the escapes JSON knows, valid UTF-8);
// it decodes to the input with every byte that is not part of a valid UTF-8
// sequence replaced by U+FFFD; it holds no raw <, >, & or U+2028/U+2029, so
// it can sit inside HTML and JavaScript. A member's key (AppendJsonKey) is
// that same string with its comma and colon.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_util.h"
#include "pkg/base/json.h"

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0. Written from the
// table of well-formed byte sequences, independently of the escaper's own
// decoder.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> int {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1;
  };
  auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
  const int b0 = at(0);
  if (b0 <= 0x7F) return 1;
  if (in(b0, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
  int lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (in(b0, 0xE0, 0xEF)) {
    return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (in(b0, 0xF0, 0xF4)) {
    return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// The input as the decoded JSON string must read.
std::string Expected(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = SequenceLength(s, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::uint32_t> Hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    char c = s[i + k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// A strict decoder of one JSON string that fills the whole of `json`.
std::optional<std::string> DecodeJsonString(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"')
    return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < json.size();) {
    unsigned char c = static_cast<unsigned char>(json[i]);
    if (c < 0x20 || c == '"') return std::nullopt;
    if (c != '\\') {
      std::size_t n = SequenceLength(json, i);
      if (n == 0 || i + n > json.size() - 1) return std::nullopt;
      out.append(json.substr(i, n));
      i += n;
      continue;
    }
    if (i + 2 > json.size() - 1) return std::nullopt;
    char e = json[i + 1];
    i += 2;
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto cp = Hex4(json.substr(0, json.size() - 1), i);
        if (!cp) return std::nullopt;
        i += 4;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (json.substr(i, 2) != "\\u") return std::nullopt;
          auto lo = Hex4(json.substr(0, json.size() - 1), i + 2);
          if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
          i += 6;
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
        } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
          return std::nullopt;
        }
        AppendUtf8(out, *cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using lumor::fuzz::Contains;
  const std::string_view input = lumor::fuzz::AsText(data, size);
  std::string json = "prefix";
  lumor::base::AppendJsonString(json, input);
  // The escaper appends and leaves what was there alone.
  FUZZ_CHECK(json.starts_with("prefix"));
  const std::string_view encoded = std::string_view(json).substr(6);

  const auto decoded = DecodeJsonString(encoded);
  FUZZ_CHECK_MSG(decoded.has_value(), encoded);
  FUZZ_CHECK(*decoded == Expected(input));

  FUZZ_CHECK(encoded.find_first_of("<>&") == std::string_view::npos);
  FUZZ_CHECK(!Contains(encoded, "\xE2\x80\xA8"));
  FUZZ_CHECK(!Contains(encoded, "\xE2\x80\xA9"));

  // A member's key is the same string, after a comma when asked for, and a
  // colon.
  const bool comma = size % 2 == 1;
  std::string key = "{";
  lumor::base::AppendJsonKey(key, input, comma);
  FUZZ_CHECK(key ==
             "{" + std::string(comma ? "," : "") + std::string(encoded) + ":");
  return 0;
}
