#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rsmc {

// The exponent field Ew.d of x: the exact binary value rounded to d significant digits, ties to
// even, as 0.ddddddE+qq (a three-digit exponent drops the letter: 0.100000-299), a '-' only for
// negative values, signless zero, NaN and Infinity, right-justified in w columns; w asterisks when
// the text does not fit.
std::string exponent_field(double x, int w = 14, int d = 6);

// A header record: one blank, the text bytes as they stand, CR LF.
std::string header_record(std::string_view text);

// Data records: the values as E14.6 fields with no separator, at most 18 to a record, each record
// ended by CR LF.
std::string data_records(std::span<const double> values);

}  // namespace rsmc
