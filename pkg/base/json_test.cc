/*
 * Pins down the exact text that the JSON helpers produce, comparing it with literals or with a
 * value read back. The free functions append to a string the caller owns, so some tests start from
 * a string with text in it to see that it survives. JsonWriter is driven through chained calls,
 * and its text is then read with str(), or with Finish() where an error is expected. Random
 * doubles come from generators with fixed seeds, so each run checks the same values.
 */
#include "pkg/base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace lumor::base {
namespace {

// Starts from an empty string, so the result is exactly what the call appended, surrounding quotes
// included.
std::string Quote(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

// `in` is a std::string because one case holds a NUL byte, at which a plain C string would end.
struct StringCase {
  const char* name;
  std::string in;
  std::string want;  // without the surrounding quotes
};

TEST(JsonStringTest, EscapesEveryByteClass) {
  using namespace std::string_literals;
  const StringCase cases[] = {
      {"plain ascii", "abc XYZ 019 ~!", "abc XYZ 019 ~!"},
      {"empty", "", ""},
      {"quote", "a\"b", "a\\\"b"},
      {"backslash", "a\\b", "a\\\\b"},
      {"slash kept", "a/b", "a/b"},
      {"two-character escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"nul", "a\0b"s, "a\\u0000b"},
      {"other controls lower-case hex", "\x01\x0b\x0e\x1a\x1f",
       "\\u0001\\u000b\\u000e\\u001a\\u001f"},
      {"delete kept", "\x7f", "\x7f"},
      {"html-sensitive", "<nil> & more", "\\u003cnil\\u003e \\u0026 more"},
      {"two-byte kept", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"em dash kept", "WiFi \xe2\x80\x94 SSID", "WiFi \xe2\x80\x94 SSID"},
      {"four-byte kept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"largest code point kept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"line separator", "a\xe2\x80\xa8z", "a\\u2028z"},
      {"paragraph separator", "a\xe2\x80\xa9z", "a\\u2029z"},
      {"neighbour of the separators kept", "\xe2\x80\xa7\xe2\x80\xaa",
       "\xe2\x80\xa7\xe2\x80\xaa"},
      {"lone continuation byte", "a\x80z", "a\\ufffdz"},
      {"invalid lead byte", "\xff\xfe", "\\ufffd\\ufffd"},
      {"lead byte above F4", "\xf5\x80\x80\x80",
       "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"overlong two-byte", "\xc0\xaf", "\\ufffd\\ufffd"},
      {"overlong two-byte C1", "\xc1\xbf", "\\ufffd\\ufffd"},
      {"overlong three-byte", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
      {"overlong four-byte", "\xf0\x80\x80\xaf",
       "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"truncated at end", "ok\xe2\x82", "ok\\ufffd\\ufffd"},
      {"truncated before ascii", "\xe2\x82x", "\\ufffd\\ufffdx"},
      {"truncated four-byte", "\xf0\x9f\x98", "\\ufffd\\ufffd\\ufffd"},
      {"valid after invalid", "\xff\xc3\xa9", "\\ufffd\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), "\"" + c.want + "\"");
  }
}

// A byte to escape is found at every position of a longer text, and what is
// already in the output stays in front.
TEST(JsonStringTest, EscapesAtEveryPositionOfALongerText) {
  // The two-byte character is here to be kept whole and the lone \xff to be replaced; the others
  // need an escape.
  const struct {
    std::string byte;
    std::string escaped;
  } specials[] = {
      {"\"", "\\\""},           {"\x01", "\\u0001"}, {"&", "\\u0026"},
      {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\\ufffd"},
  };
  for (const auto& sp : specials) {
    for (size_t len = 1; len <= 13; ++len) {
      for (size_t pos = 0; pos < len; ++pos) {
        SCOPED_TRACE(testing::PrintToString(sp.byte) + " at " +
                     std::to_string(pos) + " of " + std::to_string(len));
        const std::string before(pos, 'a');
        const std::string after(len - pos - 1, 'b');
        std::string out = "{";
        AppendJsonString(out, before + sp.byte + after);
        EXPECT_EQ(out, "{\"" + before + sp.escaped + after + "\"");
      }
    }
  }
  // A text with nothing to escape, which the loops above never give, since each of their inputs
  // holds a special.
  std::string out = "x";
  AppendJsonString(out, std::string(13, 'c'));
  EXPECT_EQ(out, "x\"ccccccccccccc\"");
}

struct DoubleCase {
  double in;
  const char* want;
};

TEST(JsonDoubleTest, ShortestFormWithPlainRange) {
  // Rows on both sides of each switch of notation: 1e-6 is still plain and 9.99e-7 is not, 1e20 is
  // plain and 1e21 is not. The exponent carries its sign and no leading zero. Negative zero is
  // compared as text, since == would take it for 0.
  const DoubleCase cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {87, "87"},
      {-1, "-1"},
      {0.1, "0.1"},
      {12.5, "12.5"},
      {33.33, "33.33"},
      {1e-6, "0.000001"},
      {-1e-6, "-0.000001"},
      {1.234e-6, "0.000001234"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {9.99e-7, "9.99e-7"},
      {1e20, "100000000000000000000"},
      // Above 2^53 the shortest digits are padded with zeros, not the exact
      // binary value.
      {123456789012345678901.0, "123456789012345680000"},
      {1152921504606846976.0, "1152921504606847000"},
      {1.5e20, "150000000000000000000"},
      {9007199254740992.0, "9007199254740992"},
      {123.456, "123.456"},
      {1.2345e-5, "0.000012345"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {1e6, "1000000"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    ASSERT_TRUE(AppendJsonDouble(out, c.in));
    EXPECT_EQ(out, c.want);
  }
}

// Every finite double reads back exactly, and the notation follows the
// magnitude: exponent form exactly outside [1e-6, 1e21).
TEST(JsonDoubleTest, RandomBitPatternsRoundTrip) {
  // The seed is fixed, so a failing value turns up again at the same iteration.
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 200000; ++i) {
    double v;
    std::uint64_t bits = rng();
    // Copying the bits, rather than converting the number, spreads the values over the whole
    // exponent range, subnormals and both signs included. A conversion would give only large
    // positive integers.
    std::memcpy(&v, &bits, sizeof v);
    // An exponent field of all ones means infinity or NaN, about one pattern in 2048; those are
    // refused and tested separately.
    if (!std::isfinite(v)) continue;
    std::string out;
    ASSERT_TRUE(AppendJsonDouble(out, v));
    ASSERT_EQ(std::strtod(out.c_str(), nullptr), v) << out;
    double abs = std::fabs(v);
    // Zero lies below 1e-6 but is written plainly, so it is taken out of the rule first.
    bool exp_form = abs != 0 && (abs < 1e-6 || abs >= 1e21);
    ASSERT_EQ(out.find('e') != std::string::npos, exp_form) << out;
    // Rules out padded exponents such as the "1e-07" that printf writes.
    ASSERT_EQ(out.find("e+0"), std::string::npos) << out;
    ASSERT_EQ(out.find("e-0"), std::string::npos) << out;
  }
}

// Large integral doubles in the plain range carry at most 17 significant
// digits, the rest being zeros.
TEST(JsonDoubleTest, LargePlainValuesKeepShortestDigits) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 50000; ++i) {
    // The shift leaves 53 bits, which a double holds exactly, and ldexp multiplies by 2^4 to 2^20,
    // so each value is an integer below 2^73. That is about 9.4e21, hence the skip of values from
    // 1e21 up, which take exponent form.
    double v = std::ldexp(static_cast<double>(rng() >> 11),
                          4 + static_cast<int>(rng() % 17));
    if (v >= 1e21) continue;
    std::string out;
    ASSERT_TRUE(AppendJsonDouble(out, v));
    ASSERT_EQ(std::strtod(out.c_str(), nullptr), v) << out;
    ASSERT_EQ(out.find_first_not_of("0123456789"), std::string::npos) << out;
    // Strips the padding: "1152921504606847000" leaves the 16 digits "1152921504606847". Seventeen
    // digits are enough to tell any two doubles apart. For "0" nothing is found, and npos + 1
    // wraps to 0, giving an empty text.
    std::string significant = out.substr(0, out.find_last_not_of('0') + 1);
    ASSERT_LE(significant.size(), 17u) << out;
  }
}

TEST(JsonDoubleTest, NonFiniteFails) {
  for (double v : {std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    // A refused number must leave the output untouched, so the string starts with a byte that has
    // to remain alone.
    std::string out = "x";
    EXPECT_FALSE(AppendJsonDouble(out, v));
    EXPECT_EQ(out, "x");

    JsonWriter w(2);
    // The bad value does not break the chain: EndObject is still called, and the failure is kept
    // until ok() or Finish() is asked.
    w.BeginObject().Key("a").Double(v).EndObject();
    EXPECT_FALSE(w.ok());
    Result<std::string> text = w.Finish();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(),
              "json: unsupported value: a number that is not finite");
  }
}

TEST(JsonWriterTest, IndentedLayout) {
  JsonWriter w(2);
  w.BeginObject();
  w.Key("os").String("linux");
  w.Key("n").Int(-3);
  // 2^64 - 1 fits neither a signed 64-bit integer nor a double exactly, so it shows that the value
  // passes through neither.
  w.Key("u").Uint(std::numeric_limits<std::uint64_t>::max());
  // Empty containers close on the same line, with no line break between the brackets.
  w.Key("empty_obj").BeginObject().EndObject();
  w.Key("empty_arr").BeginArray().EndArray();
  w.Key("list").BeginArray();
  w.BeginObject().Key("id").String("1.1a").Key("ok").Bool(true).EndObject();
  w.Null();
  w.EndArray();
  w.EndObject();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"os\": \"linux\",\n"
            "  \"n\": -3,\n"
            "  \"u\": 18446744073709551615,\n"
            "  \"empty_obj\": {},\n"
            "  \"empty_arr\": [],\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"id\": \"1.1a\",\n"
            "      \"ok\": true\n"
            "    },\n"
            "    null\n"
            "  ]\n"
            "}");
}

// Levels deeper than the first few, commas after a closed container, and a
// container after a closed one, indented and compact.
TEST(JsonWriterTest, DeepNesting) {
  // Run on both writers, so the layouts differ only by the indent. Five arrays open; the 1 and 2
  // sit at depth five, the 3 at depth four after a closed array, and the object at depth two,
  // where it needs a comma after the array closed before it.
  auto write = [](JsonWriter& w) {
    w.BeginArray().BeginArray().BeginArray().BeginArray().BeginArray();
    w.Int(1).Int(2).EndArray();
    w.Int(3).EndArray().EndArray();
    w.BeginObject().Key("k").BeginArray().Bool(true).EndArray().EndObject();
    w.EndArray().EndArray();
  };
  JsonWriter indented(4);
  write(indented);
  EXPECT_EQ(indented.str(),
            "[\n"
            "    [\n"
            "        [\n"
            "            [\n"
            "                [\n"
            "                    1,\n"
            "                    2\n"
            "                ],\n"
            "                3\n"
            "            ]\n"
            "        ],\n"
            "        {\n"
            "            \"k\": [\n"
            "                true\n"
            "            ]\n"
            "        }\n"
            "    ]\n"
            "]");
  // Without an argument the writer puts out no line breaks and no space after a colon.
  JsonWriter compact;
  write(compact);
  EXPECT_EQ(compact.str(), "[[[[[1,2],3]],{\"k\":[true]}]]");
}

TEST(JsonWriterTest, CompactLayoutAndEscapedKeys) {
  JsonWriter w;
  w.BeginObject()
      .Key("a<b")
      .BeginArray()
      .Int(1)
      .Double(0.5)
      .EndArray()
      .Key("c")
      .Bool(false);
  w.EndObject();
  EXPECT_EQ(w.str(), "{\"a\\u003cb\":[1,0.5],\"c\":false}");
}

// A key fixed at build time writes as the same key given as text does, in
// both layouts.
TEST(JsonWriterTest, FixedKeys) {
  // Being constexpr makes the compiler build the keys, and static storage lets them outlive the
  // writers that use them.
  static constexpr JsonKey kOs("os");
  static constexpr JsonKey kList("list_of_things");
  for (int indent : {0, 2}) {
    SCOPED_TRACE(indent);
    JsonWriter fixed(indent), text(indent);
    // kOs is used at two depths and kList after a value, so a fixed key must take its comma and
    // indent from where it stands.
    fixed.BeginObject().Key(kOs).String("linux").Key(kList).BeginArray();
    fixed.BeginObject().Key(kOs).Int(1).EndObject().EndArray().EndObject();
    text.BeginObject().Key("os").String("linux").Key("list_of_things");
    text.BeginArray().BeginObject().Key("os").Int(1).EndObject();
    text.EndArray().EndObject();
    EXPECT_EQ(fixed.str(), text.str());
  }
  // The comparison above would also hold if both forms were wrong in the same way, so one result
  // is checked against literal text.
  JsonWriter compact;
  compact.BeginObject().Key(kOs).Null().EndObject();
  EXPECT_EQ(compact.str(), "{\"os\":null}");
}

TEST(JsonWriterTest, ArtifactValues) {
  struct Case {
    Value in;
    const char* want;
  };
  // One row for each kind of value, a default-made one giving null. The string goes through the
  // same escaping as other strings, and Word keeps its sign.
  const Case cases[] = {
      {Value{}, "null"},
      {Value(87.0), "87"},
      {Value(std::uint64_t{18}), "18"},
      {Value(Word{-60}), "-60"},
      {Value(std::string("<nil>")), "\"\\u003cnil\\u003e\""},
      {Value(true), "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    JsonWriter w;
    // A single value with no container around it is a complete text, so ok() holds.
    w.Value(c.in);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(w.str(), c.want);
  }
}

}  // namespace
}  // namespace lumor::base
