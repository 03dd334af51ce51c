#include "stats/expect12.h"

#include "output/checked_array.h"

namespace rsmc {

void EXPECT12(int NS, int LK1, int NTIME1, int L, int JJ, const double* Y, double* YM, double* YD) {
  Array<const double, 1> y("Y", Y, NS);
  Array<double, 3> ym("YM", YM, NS, LK1, NTIME1);
  Array<double, 3> yd("YD", YD, NS, LK1, NTIME1);
  for (int i = 1; i <= NS; ++i) {
    ym(i, L, JJ) = ym(i, L, JJ) + y(i);
    yd(i, L, JJ) = yd(i, L, JJ) + y(i) * y(i);
    ym(i, LK1, JJ) = ym(i, LK1, JJ) + y(i);
    yd(i, LK1, JJ) = yd(i, LK1, JJ) + y(i) * y(i);
  }
}

}  // namespace rsmc
