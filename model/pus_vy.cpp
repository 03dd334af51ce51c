#include "model/pus_vy.h"

#include <cmath>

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

void pus_vy(const Model& model, SwitchingRule INTENS, const double* VK, int LK, int L, double T, int& L1,
            double& T1, u128& X, double TOUT) {
  // The search keeps the state in registers and it is written back once: written through the
  // reference at every draw, it was read back as one vector from its two halves' stores, a stall
  // that took a third of the routine's time.
  X = switch_search(model, INTENS, VK, LK, L, T, L1, T1, StreamDraws{X}, TOUT).X;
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
