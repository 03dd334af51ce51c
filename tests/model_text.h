#pragma once

#include <cstdint>
#include <string>

#include "model/linear_model.h"

// The tests' own reading and writing of general model files, kept apart from the program's reader
// so that the oracle's model of a file does not come from the code under test. It reads what
// well-formed files state and checks nothing else; a key it does not know throws, so that nothing
// is silently left out.
namespace rsmc::test {

// The model that the general-form TOML TEXT states, the bound of a switch that gives none its
// law's maximum over [0, HORIZON].
LinearModel read_general(const std::string& text, double horizon);

// M in the general form: structure 1 as [dynamics], every other stated in full as its own table,
// every switch with its bound.
std::string general_text(const LinearModel& m);

// A small model drawn from SEED: 1 to 3 components, 2 or 3 structures, 1 or 2 noises, drifts
// that keep the state of order 1 over a horizon of 1, a forcing of one or two random shapes, a
// correlated initial state spread over the structures and moderate laws (d of either sign) on a
// random choice of the pairs, each switch's bound its law's maximum over [0, 1].
LinearModel random_model(std::uint64_t seed);

}  // namespace rsmc::test
