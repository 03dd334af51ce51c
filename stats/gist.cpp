#include "stats/gist.h"

#include "output/checked_array.h"

namespace rsmc {

void GIST(int NS, int LK1, int NSE, int ITP, int L, int ISS, const double* Y, const double* SE1,
          double* P) {
  Array<const double, 1> y("Y", Y, NS);
  Array<const double, 2> se1("SE1", SE1, NS, NSE + 1);
  Array<double, 4> p("P", P, NS, LK1, ITP, NSE);
  // Every cell is tested, by comparison with the stored edges only.
  for (int i = 1; i <= NS; ++i)
    for (int j = 1; j <= NSE; ++j)
      if (se1(i, j) <= y(i) && y(i) < se1(i, j + 1)) {
        p(i, L, ISS, j) = p(i, L, ISS, j) + 1.0;
        p(i, LK1, ISS, j) = p(i, LK1, ISS, j) + 1.0;
      }
}

}  // namespace rsmc
