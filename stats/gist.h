#pragma once

namespace rsmc {

// Counts the state Y(1..NS) at histogram instant ISS into the histograms of structure L and of
// the all-structure slot LK1: component i lies in cell j when SE1(i,j) <= Y(i) < SE1(i,j+1), and
// then P(i,L,ISS,j) and P(i,LK1,ISS,j) each grow by 1.0. A value outside [SE1(i,1), SE1(i,NSE+1))
// or NaN is counted nowhere. The edges of each component must increase (as start-up builds
// them), so that at most one cell holds a value. SE1 is viewed as (NS, NSE+1), P as
// (NS, LK1, ITP, NSE). Draws nothing.
void GIST(int NS, int LK1, int NSE, int ITP, int L, int ISS, const double* Y, const double* SE1,
          double* P);

// GIST's count of component I alone, whose value is V: what GIST does for each component in turn.
void gist_component(int NS, int LK1, int NSE, int ITP, int L, int ISS, int I, double V,
                    const double* SE1, double* P);

}  // namespace rsmc
