#include "model/pus_vy.h"

#include <cmath>
#include <limits>

#include "base/checked_array.h"
#include "model/coefficients.h"
#include "random/rnd128.h"

namespace rsmc {

void PUS_VY(const Model& model, SwitchingRule INTENS, const double* VK, int LK, int L, double T, int& L1,
            double& T1, int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7, int& N8,
            int& N9, double TOUT) {
  // One conversion of the digits each way: RND128 itself is this multiply on the whole state.
  u128 X = state_of_digits(N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
  pus_vy(model, INTENS, VK, LK, L, T, L1, T1, X, TOUT);
  digits_of_state(X, N0, N1, N2, N3, N4, N5, N6, N7, N8, N9);
}

namespace {

// PUS_VY's search from state X, whose state after its draws it returns.
u128 search(const Model& model, SwitchingRule INTENS, const double* VK, int LK, int L, double T, int& L1, double& T1,
            u128 X, double TOUT) {
  Array<const double, 2> vk("VK", VK, LK, LK);
  T1 = T;
  const double VLL = vk(L, L);
  // No way out of L: the waiting time is infinite, and dividing by the zero total would turn the
  // target probabilities and the acceptance ratio into NaN.
  if (VLL == 0.0) {
    T1 = std::numeric_limits<double>::infinity();
    return X;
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
    const double u1 = rnd128_next(X);
    T1 = T1 + (0.0 - std::log(u1) / VLL);
    if (T1 > TOUT && ++past_horizon > most_past_horizon) {
      T1 = std::numeric_limits<double>::infinity();
      return X;
    }
    if (LK == 2) {
      L1 = L == 1 ? 2 : 1;
    } else {
      double lower = 0.0;
      double upper = 0.0;
      const double u2 = rnd128_next(X);
      for (int j = 1; j <= LK; ++j) {
        if (j != L && vk(L, j) != 0.0) upper = lower + vk(L, j) / VLL;
        if (lower <= u2 && u2 < upper) {
          L1 = j;
          break;
        }
        lower = upper;
      }
    }
    if (INTENS == SwitchingRule::constant_rates) return X;
    // The system's rule takes the intensity at the time of the call, not at the candidate instant.
    if (INTENS == SwitchingRule::at_candidate || L1 != ratio_towards) {
      double VVV;
      VLR(model, LK, L, L1, INTENS == SwitchingRule::at_candidate ? T1 : T, VVV);
      r = VVV / VLL;
      ratio_towards = L1;
    }
    const double u3 = rnd128_next(X);
    if (!(u3 > r)) return X;
  }
}

}  // namespace

void pus_vy(const Model& model, SwitchingRule INTENS, const double* VK, int LK, int L, double T, int& L1,
            double& T1, u128& X, double TOUT) {
  // The search keeps the state in registers and it is written back once: written through the
  // reference at every draw, it was read back as one vector from its two halves' stores, a stall
  // that took a third of the routine's time.
  X = search(model, INTENS, VK, LK, L, T, L1, T1, X, TOUT);
}

void VLR(const Model& model, int LK, int L, int L1, double T, double& VVV) {
  // Room for the system's structures; entries without a law stay 0.
  double storage[kStructures * kStructures] = {};
  if (LK > kStructures) subscript_fail(2, 1, "W1", LK, kStructures);
  Array<double, 2> W1("W1", storage, LK, LK);
  // Only the pair's own law is worked out: the others' entries would not be read.
  for (int n = 0; n < model.law_count; ++n)
    if (model.laws[n].from == L && model.laws[n].to == L1) W1(L, L1) = model.laws[n].at(T);
  VVV = W1(L, L1);
}

}  // namespace rsmc
