#pragma once

#include <cmath>

#include "elementary/scalar.h"

namespace rsmc {

// Everything that defines the system is here: its structures and their switching laws, the drift
// and the noise of each structure, and the initial distribution. The run's configuration holds the
// model in force, the system's unless a model file replaced it, and every routine that needs it
// receives it as an argument.

// The structures, numbered 1..kStructures.
inline constexpr int kStructures = 3;

// The system's own values, the defaults of the model in force.
inline constexpr int kInitialStructure = 1;
// The initial state: component k is normal with mean kInitialMean[k - 1] and variance 1, the four
// independent.
inline constexpr double kInitialMean[4] = {-0.3, 0.1, -0.3, 0.01};
// The forcing a cos T + b sin T, times c(L) = 2 - L: present in structure 1, absent in 2,
// reversed in 3.
inline constexpr double kForcingCos = 1.08169;
inline constexpr double kForcingSin = -2.50465;
// The noise intensities on components 2 and 4 (components 1 and 3 receive none).
inline constexpr double kNoise2 = 0.1;
inline constexpr double kNoise4 = 0.01;

// The time-dependent intensity of the switch from -> to: amplitude·exp(-decay·T), under the
// constant rate at which the switching routine draws candidates, each accepted with probability
// at(T)/rate. Pairs without a law have intensity 0.
struct SwitchingLaw {
  int from;
  int to;
  double rate;
  double amplitude;
  double decay;

  double at(double T) const { return amplitude * scalar::exp(0.0 - decay * T); }
};

// The model in force: the system's values, or a model file's with the system's for what it leaves
// out. A law never exceeds its rate for T >= 0 (amplitude <= rate, decay >= 0).
struct Model {
  int initial_structure = kInitialStructure;
  double initial_mean[4] = {kInitialMean[0], kInitialMean[1], kInitialMean[2], kInitialMean[3]};
  double initial_sd[4] = {1.0, 1.0, 1.0, 1.0};
  double forcing_cos = kForcingCos;
  double forcing_sin = kForcingSin;
  double factor[kStructures] = {1.0, 0.0, -1.0};  // c(L) = 2 - L
  double noise2 = kNoise2;
  double noise4 = kNoise4;
  SwitchingLaw laws[kStructures * (kStructures - 1)] = {{1, 2, 0.2, 0.2, 2.0}, {2, 1, 0.1, 0.1, 3.0}};
  int law_count = 2;
};

// The forcing c(L)·(a cos T + b sin T) of structure L in MODEL, from c = cos T, s = sin T.
inline double forcing(const Model& model, int L, double c, double s) {
  return model.factor[L - 1] * (model.forcing_cos * c + model.forcing_sin * s);
}

// The same at time T.
inline double forcing_at_time(const Model& model, int L, double T) {
  double s, c;
  scalar::sin_cos(T, s, c);
  return forcing(model, L, c, s);
}

// The drift F(T,Y,L) of MODEL, for N = 4 components: two oscillators of the same form, each
// driven by forcing(model, L, cos T, sin T). Reads Y(1..4), writes F(1..4). Draws nothing.
void DRIFT(const Model& model, int N, double T, const double* Y, double* F, int L);

// The diffusion matrix G (N x M = 4 x 1) of MODEL: one noise input, intensity noise2 on
// component 2 and noise4 on component 4, whatever the time, state and structure. Writes
// W1(1..4,1).
void DIFF(const Model& model, int N, int M, double T, const double* Y, double* W1, int L);

// EILER(4, 1, Y, T, H, L, ...) with DRIFT and DIFF written out: the same operations in the same
// groupings, so the same bits. It changes whenever DRIFT or DIFF does. The caller gives the forcing
// g = forcing(model, L, cos T, sin T) and SH = sqrt(H), which it may know without computing them, and PSI,
// the sine variate of the call's two uniforms. D is double, or a vector of doubles that holds
// several trajectories in its lanes: each lane then takes the same operations, each rounded alike
// (vectors by reference: their calling convention depends on the instruction set).
template <class D>
inline void eiler_model(const Model& model, D (&Y)[4], D& T, const D& H, const D& SH, const D& g, const D& PSI) {
  const D F2 = (0.0 - Y[0]) + g;
  const D F4 = (0.0 - Y[2]) + g;
  // Components 1 and 3 receive (SH·0)·PSI too: a zero that can still change the sign of a zero.
  Y[0] = (Y[0] + H * Y[1]) + (SH * 0.0) * PSI;
  Y[1] = (Y[1] + H * F2) + (SH * model.noise2) * PSI;
  Y[2] = (Y[2] + H * Y[3]) + (SH * 0.0) * PSI;
  Y[3] = (Y[3] + H * F4) + (SH * model.noise4) * PSI;
  T = T + H;
}

}  // namespace rsmc
