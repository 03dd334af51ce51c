#include "stats/expect12.h"

#include "base/checked_array.h"

namespace rsmc {

// Arguments never overlap one another (Y, YM and YD are distinct arrays), which lets the
// additions run on pairs of components.
void EXPECT12(int NS, int LK1, int NTIME1, int L, int JJ, const double* __restrict Y,
              double* __restrict YM, double* __restrict YD) {
  if (NS < 1) return;
  Array<const double, 1> y("Y", Y, NS);
  Array<double, 3> ym("YM", YM, NS, LK1, NTIME1);
  Array<double, 3> yd("YD", YD, NS, LK1, NTIME1);
  // Every component has the same structure slot and grid point, so the first access of each
  // array checks them for all; components 1..NS are contiguous from there.
  double* const m = &ym(1, L, JJ);
  double* const d = &yd(1, L, JJ);
  double* const m_all = &ym(1, LK1, JJ);
  double* const d_all = &yd(1, LK1, JJ);
  const double* const v = &y(1);
  // Each element receives its additions in the same order as component by component, even when
  // L is the slot LK1 itself.
  for (int i = 0; i < NS; ++i) {
    m[i] = m[i] + v[i];
    d[i] = d[i] + v[i] * v[i];
  }
  for (int i = 0; i < NS; ++i) {
    m_all[i] = m_all[i] + v[i];
    d_all[i] = d_all[i] + v[i] * v[i];
  }
}

void expect34(int NS, int LK1, int NTIME1, int L, int JJ, const double* __restrict Y, double* __restrict YC,
              double* __restrict YQ) {
  if (NS < 1) return;
  Array<const double, 1> y("Y", Y, NS);
  Array<double, 3> yc("YC", YC, NS, LK1, NTIME1);
  Array<double, 3> yq("YQ", YQ, NS, LK1, NTIME1);
  for (const int slot : {L, LK1}) {
    double* const c = &yc(1, slot, JJ);
    double* const q = &yq(1, slot, JJ);
    for (int i = 0; i < NS; ++i) {
      c[i] = c[i] + cube(y(i + 1));
      q[i] = q[i] + fourth_power(y(i + 1));
    }
  }
}

}  // namespace rsmc
