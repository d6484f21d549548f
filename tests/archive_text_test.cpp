// Text conventions of the reports: number fields, stamps, code page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "archive/cp1251.h"
#include "archive/decode.h"
#include "archive/report_text.h"

namespace kvarol {
namespace {

struct RealCase {
  double v;
  int width, decimals;
  const char* expected;
};

TEST(ReportRealField, RoundsHalfToEvenOnTheExactValueAndAligns) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const RealCase cases[] = {
      {12345678 * 0.1, 10, 1, " 1234567.8"},
      {0.125, 10, 2, "      0.12"},   // exact tie: down to the even 2
      {0.375, 0, 2, "0.38"},          // exact tie: up to the even 8
      {0.0625, 0, 3, "0.062"},
      {0.1875, 0, 3, "0.188"},
      {2.5, 0, 0, "2"},
      {3.5, 0, 0, "4"},
      {-2.5, 0, 0, "-2"},
      {0.5, 0, 0, "0"},
      {99.5, 0, 0, "100"},            // tie with a carry into a new digit
      {9.996, 0, 2, "10.00"},
      {2.675, 0, 2, "2.67"},          // the double lies below the tie
      {1.005, 0, 2, "1.00"},
      {0.1 + 0.2, 0, 1, "0.3"},
      {-0.001, 0, 2, "-0.00"},        // negative values keep their sign
      {-0.0, 6, 2, "  0.00"},         // a zero has none
      {100.0, 3, 1, "100.0"},         // wider than the field
      {-100.0, 10, 1, "    -100.0"},
      {1e20, 0, 2, "100000000000000000000.00"},
      {5e-324, 0, 3, "0.000"},
      {7.0, 6, 0, "     7"},
      {nan, 3, 1, "Nan"},
      {nan, 10, 3, "       Nan"},
      {inf, 6, 2, "   Inf"},
      {-inf, 6, 2, "  -Inf"},
  };
  for (const RealCase& c : cases)
    EXPECT_EQ(FormatReal(c.v, c.width, c.decimals), c.expected)
        << "value " << c.v << " width " << c.width << " decimals " << c.decimals;
}

TEST(ReportRealField, AgreesWithAnExactDecimalConversion) {
  // glibc's printf converts exactly and breaks ties to even in the default
  // rounding mode: both must agree on every value.
  std::mt19937_64 gen(7);
  char buf[512];
  for (int n = 0; n < 20000; ++n) {
    const int decimals = static_cast<int>(gen() % 4);
    double v;
    switch (n % 3) {
      case 0: v = static_cast<double>(static_cast<int64_t>(gen() % 2000000) - 1000000) / 1000.0; break;
      case 1: v = std::ldexp(static_cast<double>(gen() % 100000), -static_cast<int>(gen() % 12)); break;
      default: v = static_cast<float>(std::ldexp(static_cast<double>(gen() % 65536), -static_cast<int>(gen() % 20)));
    }
    std::snprintf(buf, sizeof buf, "%*.*f", 10, decimals, v);
    ASSERT_EQ(FormatReal(v, 10, decimals), buf) << v;
  }
}

TEST(ReportText, FieldsAndStamps) {
  ReportText t;
  t.TwoDigit(7).Raw("|").TwoDigit(23).Raw("|").TwoDigit(165).Raw("|").TwoDigit(0);
  EXPECT_EQ(t.str(), "07|23|165|00");

  ReportText n;
  n.Nibbles(0x05).Raw("|").Nibbles(0xFF).Raw("|").Nibbles(0x5A);
  EXPECT_EQ(n.str(), "05|1515|510");

  ReportText s;
  AppendInterruptionStamp(s, 5, 3, 14, 7);
  s.Raw(" ");
  AppendEntryStamp(s, 5, 3, 14);
  EXPECT_EQ(s.str(), "05.03-14:07 05.03-14:00");

  ReportText i;
  i.Int(123456, 6).Raw("|").Int(1234567, 6).Raw("|").Int(-5).Raw("|").Int(7, 3);
  EXPECT_EQ(i.str(), "123456|1234567|-5|  7");
}

TEST(ReportText, HeadingNamesTheMonthOrWritesItsNumber) {
  struct Case {
    ReportDate date;
    const char* dateLine;
  };
  const Case cases[] = {
      {{5, 3, 2004, 14, 7}, "5 марта 2004г., 14ч.7мин."},
      {{31, 12, 1999, 0, 0}, "31 декабря 1999г., 0ч.0мин."},
      {{1, 13, 2010, 23, 59}, "1 13 2010г., 23ч.59мин."},
      {{1, 0, 65535, 255, 255}, "1 0 65535г., 255ч.255мин."},
  };
  for (const Case& c : cases) {
    ReportText t;
    AppendHeading(t, c.date);
    const std::string expected = Utf8ToCp1251(std::string("\r\n\r\n\r\n") + std::string(54, ' ') +
                                              "ОТЧЕТ\r\n" + std::string(56, ' ') + "от\r\n" +
                                              std::string(44, ' ') + c.dateLine + "\r\n");
    EXPECT_EQ(t.str(), expected) << c.dateLine;
  }
}

TEST(Cp1251, MapsTheWholeCodePage) {
  EXPECT_EQ(Utf8ToCp1251("Ёё№"), "\xA8\xB8\xB9");
  EXPECT_EQ(Utf8ToCp1251("АЯая"), "\xC0\xDF\xE0\xFF");
  EXPECT_EQ(Utf8ToCp1251("€ «»—"), "\x88 \xAB\xBB\x97");
  EXPECT_EQ(Utf8ToCp1251("a日b😀c"), "a?b?c");      // not in the code page
  EXPECT_EQ(Utf8ToCp1251("x\xC3"), "x?");           // cut sequence
  EXPECT_EQ(Utf8ToCp1251("\xFFz"), "?z");           // not UTF-8 at all
  // Every assigned byte survives the round trip; 0x98 has no character.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    if (b == 0x98) {
      EXPECT_EQ(Cp1251ToUtf8(one), "\xEF\xBF\xBD");
      continue;
    }
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(one)), one) << b;
  }
}

}  // namespace
}  // namespace kvarol
