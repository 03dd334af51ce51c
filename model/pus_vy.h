#pragma once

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
// u3 <= r, where r = VLR(L -> L1)/VK(L,L) at T (at_entry) or at the candidate T1 (at_candidate),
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

}  // namespace rsmc
