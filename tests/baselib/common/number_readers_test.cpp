/*
 * Pins down how number texts are recognised, converted, rounded and printed, together with the
 * whole-text pattern checks. Most tests are tables: one row holds an input and the answer expected
 * from several functions, so differences between those functions are visible side by side. Edge
 * rows cover signs without digits, stray blanks, 64-bit limits and texts just too long or too
 * short.
 */
#include "baselib/common/number_readers.h"

#include <gtest/gtest.h>

#include "baselib/common/patterns.h"

namespace baselib::common {
namespace {

TEST(NumberReaders, Table) {
  struct Case {
    const char* in;
    bool isNum;
    const char* convert;
    int64_t i;
    double f;
    bool isFloat;
  };
  // The checks disagree on purpose-built rows: "+" passes IsNum and survives ConvertNumber but
  // reads as 0, while "1.2.3" passes IsFloat alone. Integer readers do not cut decimals off, so
  // "2.5" gives 0, not 2. One past INT64_MAX also gives 0 instead of the limit, though the float
  // reader still takes it.
  const Case cases[] = {
      {"", false, "0", 0, 0, false},
      {"+", true, "+", 0, 0, false},
      {"-", true, "-", 0, 0, false},
      {".", true, ".", 0, 0, false},
      {"+.", true, "+.", 0, 0, false},
      {"1e5", false, "0", 0, 0, false},
      {" 1", false, "0", 0, 0, false},
      {"1 ", false, "0", 0, 0, false},
      {"1\n", false, "0", 0, 0, false},
      {"0x10", false, "0", 0, 0, false},
      {"12abc", false, "0", 0, 0, false},
      {"7", true, "7", 7, 7, true},
      {"+7", true, "+7", 7, 7, true},
      {"-12", true, "-12", -12, -12, true},
      {"007", true, "007", 7, 7, true},
      {"2.5", true, "2.5", 0, 2.5, true},
      {"1.5", true, "1.5", 0, 1.5, true},
      {"1.", true, "1.", 0, 1, true},
      {".5", true, ".5", 0, 0.5, true},
      {"-.5", true, "-.5", 0, -0.5, true},
      {"1.2.3", false, "0", 0, 0, true},
      {"--5", false, "0", 0, 0, true},
      {"+-1", false, "0", 0, 0, true},
      {"９", false, "0", 0, 0, false},  // full-width digits are not digits
      {"9223372036854775807", true, "9223372036854775807", INT64_MAX, 9223372036854775807.0, true},
      {"9223372036854775808", true, "9223372036854775808", 0, 9223372036854775808.0, true},
      {"-9223372036854775808", true, "-9223372036854775808", INT64_MIN, -9223372036854775808.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(IsNum(c.in), c.isNum);
    EXPECT_EQ(ConvertNumber(c.in), c.convert);
    EXPECT_EQ(StringToInt64(c.in), c.i);
    EXPECT_EQ(StringParse(c.in), c.i);
    EXPECT_EQ(StringToFloat64(c.in), c.f);
    EXPECT_EQ(IsFloat(c.in), c.isFloat);
  }
}

TEST(NumberReaders, HugeFloatTextIsZero) {
  // 400 nines exceed the largest double, about 1.8e308; the result must be 0 and not infinity.
  EXPECT_EQ(StringToFloat64(std::string(400, '9')), 0);
}

TEST(FloatRound, RoundsAsPrintingDoes) {
  struct Case {
    double value;
    int n;
    double out;
  };
  // Ties are judged on the stored binary value: 0.375 is exact, so 37.5 hundredths goes to the
  // even 38, while -1.005 is stored slightly nearer zero and gives -1.
  const Case cases[] = {
      {2.675, 2, 2.67},  // 2.675 is stored a little below
      {0.125, 2, 0.12},  // an exact tie goes to the even digit
      {0.375, 2, 0.38},
      {2.5, 0, 2},
      {3.5, 0, 4},
      {-1.005, 2, -1},
      {1.23456, 4, 1.2346},
      {10, 2, 10},
      {1.5, -1, 1.5},  // no decimals to keep: unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(FloatRound(c.value, c.n), c.out) << c.value << " " << c.n;
}

TEST(FloatDecimal, CentsHalfUp) {
  EXPECT_DOUBLE_EQ(FloatDecimal(1.234), 1.23);
  // Worked through: 1.235001 is 123.5001 cents, adding 0.5 gives 124.0001, and dropping the
  // fraction leaves 124, so 1.24.
  EXPECT_DOUBLE_EQ(FloatDecimal(1.235001), 1.24);
  EXPECT_DOUBLE_EQ(FloatDecimal(0), 0);
  EXPECT_DOUBLE_EQ(FloatDecimal(-1.234), -1.22);  // toward zero after adding 0.5
}

TEST(IntegerText, Decimal) {
  EXPECT_EQ(Int64ToString(-42), "-42");
  EXPECT_EQ(IntTostriong(INT64_MAX), "9223372036854775807");
}

TEST(Patterns, WholeTextChecks) {
  struct Case {
    const char* in;
    bool isNumber, checkChar, email, phone;
  };
  // A trailing newline must fail each check, which a pattern ending in a plain "$" may let
  // through. The phone rows bracket the length: 7 and 11 digits pass, 12 fail.
  const Case cases[] = {
      {"", false, false, false, false},
      {"123", true, true, false, false},
      {"123\n", false, false, false, false},
      {"-1", false, false, false, false},
      {"abcXYZ09", false, true, false, false},
      {"ab_c", false, false, false, false},
      {"中文", false, false, false, false},
      {"user.name-1_x@mail.example.com", false, false, true, false},
      {"a@b.c", false, false, false, false},      // top level of one letter
      {"a@b.museum", false, false, false, false},  // more than four letters
      {"a@[10.0.0.1]", false, false, true, false},
      {"a@b.com\n", false, false, false, false},
      {"a b@c.com", false, false, false, false},
      {"13812345678", true, true, false, true},
      {"1381234", true, true, false, true},        // shortest: 7 digits
      {"138123456789", true, true, false, false},  // 12 digits: one too many
      {"12812345678", true, true, false, false},   // second digit below 3
      {"1|812345678", false, false, false, false},  // "|" is not a digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(IsNumber(c.in), c.isNumber);
    EXPECT_EQ(CheckChar(c.in), c.checkChar);
    // Shares the column of CheckChar, so the two must agree on every row.
    EXPECT_EQ(Check_AZ_09(c.in), c.checkChar);
    EXPECT_EQ(Check_Email(c.in), c.email);
    EXPECT_EQ(Check_Phone(c.in), c.phone);
  }
}

}  // namespace
}  // namespace baselib::common
