/*
 * Averages a finished run's sums over NTRAJ and searches the averages for one that is not finite.
 * finish_estimates fills an Estimates that non_finite_estimate then reads. For a linear model,
 * finish_linear_estimates fits the sums into that same layout, while its check goes back to the
 * sums, which follow the model's own numbers of components and structures. The run state is only
 * read, so its sums stay usable afterwards.
 */
#include "run/finish_estimates.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <string>

namespace rsmc {

Estimates::Estimates(const RunState& S) {
  YM.size(kComponents, kSlots, S.NTIME1);
  YD.size(kComponents, kSlots, S.NTIME1);
  if (S.TABLES) {
    YC.size(kComponents, kSlots, S.NTIME1);
    YQ.size(kComponents, kSlots, S.NTIME1);
  }
  PL.size(kStructures, S.NTIME1);
}

namespace {

// The histograms' densities: the counts P multiplied by 1/(NTRAJ·HSE1) of their component.
void finish_histograms(const RunState& S, Estimates& E) {
  // Multiplying by the factor, not dividing by NTRAJ·width: the two differ in the last bits.
  const double ntraj = static_cast<double>(S.NTRAJ);
  double factor[kComponents];
  // With NTRAJ = 1000000 and a width of 0.02 the factor is 0.00005, so a count of 400 becomes a
  // density of 0.02.
  for (int k = 1; k <= kComponents; ++k) factor[k - 1] = 1.0 / (ntraj * S.HSE1(k));
  for (int ISS = 1; ISS <= kSlots; ++ISS)
    for (int k = 1; k <= kComponents; ++k)
      for (int j = 1; j <= kInstants; ++j)
        for (int l = 1; l <= kCells; ++l) E.P(k, ISS, j, l) = S.sums.P(k, ISS, j, l) * factor[k - 1];
}

}  // namespace

std::unique_ptr<Estimates> finish_estimates(const RunState& S) {
  auto E = std::make_unique<Estimates>(S);
  const RunSums& sums = S.sums;
  const double ntraj = static_cast<double>(S.NTRAJ);
  for (int i = 1; i <= kStructures; ++i)
    for (int m = 1; m <= S.NTIME1; ++m) E->PL(i, m) = sums.TTNL(i, m) / ntraj;
  for (int k = 1; k <= kComponents; ++k)
    for (int i = 1; i <= kSlots; ++i)
      for (int m = 1; m <= S.NTIME1; ++m) {
        // Every slot is divided by the whole NTRAJ, not by its own count. If 250 of 1000
        // trajectories are in structure 1 with a sum of 500, YM is 0.5 and PL 0.25; the
        // conditional mean 2 is their quotient.
        E->YM(k, i, m) = sums.YM(k, i, m) / ntraj;
        E->YD(k, i, m) = sums.YD(k, i, m) / ntraj;
        if (S.TABLES) {
          E->YC(k, i, m) = sums.YC(k, i, m) / ntraj;
          E->YQ(k, i, m) = sums.YQ(k, i, m) / ntraj;
        }
      }
  finish_histograms(S, *E);
  return E;
}

std::string non_finite_estimate(const RunState& S, const Estimates& E) {
  // Indexed by power - 1. Without TABLES the loop must stop at power 2, since YC and YQ were never
  // sized. Lower powers are searched first, then earlier grid points.
  const Sized<double, 3>* moments[4] = {&E.YM, &E.YD, &E.YC, &E.YQ};
  for (int power = 1; power <= (S.TABLES ? 4 : 2); ++power)
    for (int m = 1; m <= S.NTIME1; ++m)
      for (int i = 1; i <= kSlots; ++i)
        for (int k = 1; k <= kComponents; ++k) {
          const double x = (*moments[power - 1])(k, i, m);
          if (std::isfinite(x)) continue;
          char text[160];
          std::snprintf(text, sizeof text, "E[Y%d%s%s] at t = %.17g is %g", k,
                        power == 1 ? "" : power == 2 ? "^2" : power == 3 ? "^3" : "^4",
                        i == kSlots ? "" : i == 1 ? "·1{L=1}" : i == 2 ? "·1{L=2}" : "·1{L=3}",
                        static_cast<double>(m - 1) * S.H0, x);
          return text;
        }
  return {};
}

std::unique_ptr<Estimates> finish_linear_estimates(const RunState& S) {
  auto E = std::make_unique<Estimates>(S);
  const RunSums& sums = S.sums;
  const double ntraj = static_cast<double>(S.NTRAJ);
  const int K = S.linear.K;
  for (int i = 1; i <= K; ++i)
    for (int m = 1; m <= S.NTIME1; ++m) E->PL(i, m) = sums.TTNL(i, m) / ntraj;
  // Components beyond kComponents have no place in Estimates and are left out; only the first two
  // powers are carried over.
  for (int k = 1; k <= std::min(S.linear.n, kComponents); ++k)
    for (int i = 1; i <= K + 1; ++i) {
      // The sums keep all trajectories in slot K + 1, Estimates in kSlots: with K = 2, slot 3 of
      // the sums goes to kSlots, not to structure 3.
      const int slot = i == K + 1 ? kSlots : i;
      for (int m = 1; m <= S.NTIME1; ++m) {
        E->YM(k, slot, m) = sums.YM(k, i, m) / ntraj;
        E->YD(k, slot, m) = sums.YD(k, i, m) / ntraj;
      }
    }
  finish_histograms(S, *E);
  return E;
}

std::string linear_non_finite_estimate(const RunState& S) {
  const LinearModel& model = S.linear;
  const Sized<double, 3>* moments[4] = {&S.sums.YM, &S.sums.YD, &S.sums.YC, &S.sums.YQ};
  for (int power = 1; power <= (S.TABLES ? 4 : 2); ++power)
    for (int m = 1; m <= S.NTIME1; ++m)
      for (int i = 1; i <= model.K + 1; ++i)
        for (int k = 1; k <= model.n; ++k) {
          // Division by NTRAJ, at least 1, keeps a finite sum finite and an infinite or NaN one as
          // it is, so this finds exactly the sums that went wrong.
          const double x = (*moments[power - 1])(k, i, m) / static_cast<double>(S.NTRAJ);
          if (std::isfinite(x)) continue;
          const std::string slot = i == model.K + 1 ? "" : std::string("·1{L=") + model.structure_name[i - 1] + "}";
          char text[200];
          // Grid point 1 is t = 0, hence m - 1; snprintf cuts a text too long for the buffer.
          std::snprintf(text, sizeof text, "E[%s%s%s] at t = %.17g is %g", model.component_name[k - 1],
                        power == 1 ? "" : power == 2 ? "^2" : power == 3 ? "^3" : "^4", slot.c_str(),
                        static_cast<double>(m - 1) * S.H0, x);
          return text;
        }
  return {};
}

}  // namespace rsmc
