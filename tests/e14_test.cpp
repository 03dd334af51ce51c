/*
 * Pins down the text of numeric fields and the records built from them. exponent_field turns one
 * double into a fixed-width field, 14 characters with 6 digits unless told otherwise, and
 * data_records joins such fields into lines ending in CR LF. Expected strings are compared
 * character by character, so blanks and line ends count.
 */
#include "output/e14.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace rsmc {
namespace {

TEST(ExponentField, RoundsTheExactBinaryValue) {
  struct Case {
    double x;
    const char* field;
  };
  // The fraction lies in [0.1, 1), so 1e-300 is written as 0.1 with exponent -299. A three-digit
  // exponent takes the place of the letter E, which keeps the width: 1e-100 still has E-99, while
  // 1e99 becomes +100. The sign of a zero or a NaN is dropped.
  const Case cases[] = {
      {0.25, "  0.250000E+00"},
      {-1.5e-7, " -0.150000E-06"},
      {0.0, "  0.000000E+00"},
      {-0.0, "  0.000000E+00"},
      {1.0, "  0.100000E+01"},
      {123456.5, "  0.123456E+06"},  // tie, to even
      {123457.5, "  0.123458E+06"},  // tie, to even
      {0x1p-10, "  0.976562E-03"},   // 0.0009765625, a tie
      {0.9999995, "  0.100000E+01"},  // the double lies above the tie; the carry raises q
      {0.1000005, "  0.100001E+00"},  // the double lies above the tie
      {0.1000015, "  0.100001E+00"},  // the double lies below the tie
      {1e-300, "  0.100000-299"},
      {-1e300, " -0.100000+301"},
      {std::numeric_limits<double>::denorm_min(), "  0.494066-323"},
      {std::numeric_limits<double>::max(), "  0.179769+309"},
      {1e-100, "  0.100000E-99"},
      {1e99, "  0.100000+100"},
      {9.9999995e99, "  0.100000+101"},  // the carry reaches a three-digit exponent
      {NAN, "           NaN"},
      {-NAN, "           NaN"},
      {INFINITY, "      Infinity"},
      {-INFINITY, "     -Infinity"},
      {2.4702462297909733e-15, "  0.247025E-14"},
  };
  for (const Case& c : cases) EXPECT_EQ(exponent_field(c.x), c.field) << c.x;
}

TEST(ExponentField, AsterisksWhenTheTextDoesNotFit) {
  // The text -0.100000-299 needs 13 characters and the width is 12; the zero before the point is
  // not given up to make it fit. The next case fills its 10 characters exactly.
  EXPECT_EQ(exponent_field(-1e-300, 12, 6), "************");
  EXPECT_EQ(exponent_field(0.5, 10, 4), "0.5000E+00");
}

TEST(Records, SevenValuesMakeOneRecordOf98Characters) {
  const std::vector<double> v = {0.1, 0.5, -0.25, 1e-5, 2, 0, 123.456};
  EXPECT_EQ(data_records(v),
            "  0.100000E+00  0.500000E+00 -0.250000E+00  0.100000E-04  0.200000E+01  0.000000E+00"
            "  0.123456E+03\r\n");
  EXPECT_EQ(header_record("ab"), " ab\r\n");
}

TEST(Records, MoreThanEighteenValuesContinueInANewRecord) {
  const std::vector<double> v(19, 1.0);
  std::string expected;
  for (int i = 0; i < 18; ++i) expected += "  0.100000E+01";
  expected += "\r\n  0.100000E+01\r\n";
  EXPECT_EQ(data_records(v), expected);
  // Two full records of 18 * 14 characters plus CR LF each: an exact multiple of 18 adds no empty
  // record.
  EXPECT_EQ(data_records(std::vector<double>(36, 1.0)).size(), 2 * (18 * 14 + 2u));
}

}  // namespace
}  // namespace rsmc
