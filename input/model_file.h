#pragma once

#include <string>

#include "model/coefficients.h"

namespace rsmc {

// The model of the TOML file PATH, the system's values for what it leaves out:
//   initial_structure = 1
//   initial_mean = [m1, m2, m3, m4]      initial_sd = [s1, s2, s3, s4]
//   forcing = [a, b]                     # a cos t + b sin t
//   forcing_factor = [c1, c2, c3]        # c(L) for each structure
//   noise = [sigma2, sigma4]             # on Y2 and Y4
//   [[law]]                              # one for each switch, or none at all: no switching
//   from = 1, to = 2, rate = V, amplitude = A, decay = D   # A·exp(-D·t) <= V
// Laws given replace all of the system's (law = [] for none). An unknown key, a wrong type or
// length, a negative or non-finite value where none may be, a law above its rate at any t >= 0
// (so also a law out of a structure without a rate), two laws for one switch: the process ends with status 2 and one line naming the file, the line
// and the key. HORIZON is the run's, over which the laws are checked.
// Model files are small: what is not a regular file, is larger than kMostModelBytes, has a key of
// more than kMostKeyParts dotted parts or brackets and braces nested deeper than kMostNesting is
// refused the same way before the parser sees it.
inline constexpr long kMostModelBytes = 65536;
inline constexpr int kMostKeyParts = 4;
inline constexpr int kMostNesting = 4;
Model read_model_file(const std::string& path, double horizon);

// A TOML float that reads back as the same double: the shortest digits that do, and a point or an
// exponent, so that it is not read as an integer.
std::string toml_float(double x);

// MODEL as TOML in the form read_model_file reads, each key on a line of its own; PREFIX names
// the table that holds it ("" for the top level, "model" inside run.toml).
std::string model_toml(const Model& model, const std::string& prefix);

}  // namespace rsmc
