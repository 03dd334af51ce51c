#pragma once

#include <cmath>
#include <limits>

#include "base/checked_array.h"
#include "elementary/log_sin.h"
#include "model/coefficients.h"
#include "random/rnd128.h"

namespace rsmc {

// The switching rules of INTENS: candidates at the constant rates, all accepted; or accepted with
// the law's probability taken at the time of the call (the system's rule); or taken at the
// candidate instant (thinning as textbooks have it: the rates vary continuously).
enum class SwitchingRule { constant_rates = 0, at_entry = 1, at_candidate = 2 };

// The candidates beyond the horizon after which the search for a switch gives up.
inline constexpr int kMostPastHorizon = 1000;

// Draws the next switching instant T1 and the structure L1 it leads to, from structure L at
// time T, under the switching laws of MODEL. VK(LK,LK) holds the constant intensities, VK(L,L) the total intensity of leaving L.
// A candidate is T1 += -ln(u1)/VK(L,L) and, for LK != 2, the target j whose slot of width
// VK(L,j)/VK(L,L) holds u2 (L1 unchanged when none does; for LK = 2 the other structure, no draw).
// With INTENS = constant_rates the first candidate is returned; otherwise it is accepted when
// u3 <= r, where r = VLR(L -> L1)/VK(L,L1) at T (at_entry) or at the candidate T1 (at_candidate),
// and a rejected candidate's instant is the start of the next one. Under at_candidate a candidate
// beyond the horizon TOUT ends the search at once: T1 = +infinity, nothing more drawn; otherwise
// the kMostPastHorizon + 1st candidate beyond it does, after its u1.
// Uniforms per candidate, in order: u1, then u2 (LK != 2), then u3 (INTENS != constant_rates).
// A structure with VK(L,L) = 0 is never left: T1 = +infinity, L1 unchanged, nothing drawn.
void PUS_VY(const Model& model, SwitchingRule INTENS, const double* VK, int LK, int L, double T, int& L1,
            double& T1, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7, int& N8,
            int& N9, double TOUT);

// PUS_VY on the generator's whole 128-bit state X, for a caller that keeps it so.
void pus_vy(const Model& model, SwitchingRule INTENS, const double* VK, int LK, int L, double T, int& L1,
            double& T1, u128& X, double TOUT);

// The time-dependent intensity of the switch L -> L1 at time T: MODEL's law for the pair, 0.0
// for a pair without one. Needs 2 <= LK <= kStructures.
void VLR(const Model& model, int LK, int L, int L1, double T, double& VVV);

// PUS_VY's search, on the uniforms of DRAWS: draws.uniform() gives the next uniform in (0, 1],
// draws.log(u) the logarithm the waiting times take, and draws.past(T1) whether a candidate at T1
// is beyond all that the caller needs, which ends the search with T1 = +infinity at once. The
// system's routine searches on its stream, to its end; the fast engine on its own counter-based
// draws, up to the end of its grid. DRAWS is taken and given back by value, so that the state it
// carries stays in registers for the whole search.
// The same search for any model: INTENSITY(L, L1, T) is the intensity of the switch L -> L1 at T,
// as VLR gives it for MODEL in the form below. Always inlined, so that an engine's wider
// instruction-set forms carry the search in their own code rather than calling a plain copy.
template <class Draws, class Intensity>
[[nodiscard, gnu::always_inline]] inline Draws switch_search_by(const Intensity& intensity, SwitchingRule INTENS,
                                                                const double* VK, int LK, int L, double T, int& L1,
                                                                double& T1, Draws draws, double TOUT) {
  Array<const double, 2> vk("VK", VK, LK, LK);
  T1 = T;
  const double VLL = vk(L, L);
  // No way out of L: the waiting time is infinite, and dividing by the zero total would turn the
  // target probabilities and the acceptance ratio into NaN.
  if (VLL == 0.0) {
    T1 = std::numeric_limits<double>::infinity();
    return draws;
  }
  // Past the horizon no candidate can bring a switch into the run. Laws taken at the candidate
  // instant may decay so that none is ever accepted: the search ends at the first candidate beyond
  // the horizon. Under the law taken at the call's time, a law that has all but vanished by then (a
  // structure entered late in a long run, or a law of 0) would keep the search going for ages: it
  // ends at the kMostPastHorizon + 1st candidate beyond it. Within the system's horizon the laws
  // keep the acceptance above 1/20, and the search never gets there.
  const int most_past_horizon = INTENS == SwitchingRule::at_candidate ? 0 : kMostPastHorizon;
  int past_horizon = 0;
  // Under the law taken at the call's time, every candidate towards the same structure has the
  // same acceptance ratio r: it is worked out for the first of them only.
  int ratio_towards = 0;
  double r = 0.0;
  for (;;) {
    const double u1 = draws.uniform();
    T1 = T1 + (0.0 - draws.log(u1) / VLL);
    if (draws.past(T1)) {
      T1 = std::numeric_limits<double>::infinity();
      return draws;
    }
    if (T1 > TOUT && ++past_horizon > most_past_horizon) {
      T1 = std::numeric_limits<double>::infinity();
      return draws;
    }
    if (LK == 2) {
      L1 = L == 1 ? 2 : 1;
    } else {
      double lower = 0.0;
      double upper = 0.0;
      const double u2 = draws.uniform();
      for (int j = 1; j <= LK; ++j) {
        if (j != L && vk(L, j) != 0.0) upper = lower + vk(L, j) / VLL;
        if (lower <= u2 && u2 < upper) {
          L1 = j;
          break;
        }
        lower = upper;
      }
    }
    if (INTENS == SwitchingRule::constant_rates) return draws;
    // The system's rule takes the intensity at the time of the call, not at the candidate instant.
    // Each switch is thinned against its own rate: a candidate aimed at L1 (with probability
    // VK(L,L1)/VK(L,L)) and accepted with probability VLR/VK(L,L1) makes the switch L -> L1 at
    // the rate VLR, whatever the rates, which only decide which numbers are drawn. With one way
    // out of L, VK(L,L1) is VK(L,L) itself. A target without a rate (the search's L1 left as it
    // was) has no law either, and is never accepted.
    if (INTENS == SwitchingRule::at_candidate || L1 != ratio_towards) {
      const double VVV = intensity(L, L1, INTENS == SwitchingRule::at_candidate ? T1 : T);
      const double bound = L1 == L ? 0.0 : vk(L, L1);
      r = bound == 0.0 ? 0.0 : VVV / bound;
      ratio_towards = L1;
    }
    const double u3 = draws.uniform();
    if (!(u3 > r)) return draws;
  }
}

// The system's draws for the search: RND128 on the whole state, and the program's own logarithm.
struct StreamDraws {
  u128 X;
  double uniform() { return rnd128_next(X); }
  static double log(double u) { return log_kernel<double, true>(u); }  // u in (0, 1], normal: scalar::log's kernel
  static bool past(double) { return false; }
};

template <class Draws>
[[nodiscard, gnu::always_inline]] inline Draws switch_search(const Model& model, SwitchingRule INTENS, const double* VK,
                                                             int LK, int L, double T, int& L1, double& T1, Draws draws,
                                                             double TOUT) {
  const auto intensity = [&model, LK](int from, int to, double t) {
    double VVV;
    VLR(model, LK, from, to, t, VVV);
    return VVV;
  };
  return switch_search_by(intensity, INTENS, VK, LK, L, T, L1, T1, draws, TOUT);
}

}  // namespace rsmc
