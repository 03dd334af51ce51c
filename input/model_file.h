#pragma once

#include <string>

#include <toml++/toml.h>

#include "model/coefficients.h"
#include "model/linear_model.h"

namespace rsmc {

// A model file read: the model as a linear model, and what densities.csv shows of it.
struct ModelFile {
  LinearModel linear;
  DensityChoice densities;
};

// The model of the TOML file PATH. A file is either in the system's keys, the system's values for
// what it leaves out (an empty file is the system's model):
//   initial_structure = 1
//   initial_mean = [m1, m2, m3, m4]      initial_sd = [s1, s2, s3, s4]
//   forcing = [a, b]                     # a cos t + b sin t
//   forcing_factor = [c1, c2, c3]        # c(L) for each structure
//   noise = [sigma2, sigma4]             # on Y2 and Y4
//   [[law]]                              # one for each switch, or none at all: no switching
//   from = 1, to = 2, rate = V, amplitude = A, decay = D   # A·exp(-D·t) <= V
// or in the general form, which states a whole linear system with random structure:
//   components = ["x", "v"] or n         structures = ["on", "off"] or K         noises = r
//   [initial]   probabilities, mean, sd, correlation (or covariance)
//   [dynamics]  drift, noise, forcing = [{phi, omega or d, c}, ...], factor   # every structure's
//   [dynamics.NAME]                      # what differs in structure NAME (or its number)
//   [[switch]]  from, to, c, a, d, bound # c + a·exp(-d·t) <= bound; none: no switching
//   [densities] components, window, cells, instants
// Laws given replace all of the system's (law = [] for none). An unknown key, a wrong type,
// length or shape, a negative or non-finite value where none may be, a law above its rate or bound
// on [0, HORIZON], two laws for one switch, a key of each form in one file: the process ends with
// status 2 and one line naming the file, the line and the key. The densities' instants are points
// of the grid of STEP up to HORIZON; left out, they are the six instants i·NSTEP/5 steps, every
// component in 100 cells of [-4, 4).
// Model files are small: what is not a regular file, is larger than kMostModelBytes, has a key of
// more than kMostKeyParts dotted parts or brackets and braces nested deeper than kMostNesting is
// refused the same way before the parser sees it.
inline constexpr long kMostModelBytes = 65536;
inline constexpr int kMostKeyParts = 4;
inline constexpr int kMostNesting = 4;
ModelFile read_model_file(const std::string& path, double horizon, double step);

// The TOML file PATH parsed, a small file as above (else refused as above, and so is a file that
// is not TOML, with its line).
toml::table read_toml_file(const std::string& path);

// The densities shown when a model file names none: every component of MODEL, 100 cells of
// [-4, 4), at the six instants ((i·NSTEP) div 5)·STEP, i = 0..5, NSTEP the grid's steps.
DensityChoice default_densities(const LinearModel& model, double horizon, double step);

// A TOML float that reads back as the same double: the shortest digits that do, and a point or an
// exponent, so that it is not read as an integer.
std::string toml_float(double x);

// MODEL as TOML in the general form read_model_file reads, each key on a line of its own; PREFIX
// names the table that holds it ("" for the top level, "model" inside run.toml). [dynamics] is
// structure 1's, and each other structure states what differs from it; read back, the text gives
// MODEL bit for bit.
std::string model_toml(const LinearModel& model, const std::string& prefix);

// The densities CHOICE of MODEL as the TOML table TABLE ("densities", "model.densities").
std::string densities_toml(const LinearModel& model, const DensityChoice& choice, const std::string& table);

}  // namespace rsmc
