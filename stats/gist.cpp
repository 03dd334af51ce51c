#include "stats/gist.h"

#include "base/checked_array.h"

namespace rsmc {

// Arguments never overlap one another (Y, SE1 and P are distinct arrays).
void GIST(int NS, int LK1, int NSE, int ITP, int L, int ISS, const double* __restrict Y,
          const double* __restrict SE1, double* __restrict P) {
  Array<const double, 1> y("Y", Y, NS);
  for (int i = 1; i <= NS; ++i) gist_component(NS, LK1, NSE, ITP, L, ISS, i, y(i), SE1, P);
}

void gist_component(int NS, int LK1, int NSE, int ITP, int L, int ISS, int I, double V,
                    const double* __restrict SE1, double* __restrict P) {
  Array<const double, 2> se1("SE1", SE1, NS, NSE + 1);
  Array<double, 4> p("P", P, NS, LK1, ITP, NSE);
  // The edges of component I, SE1(I, j) = e[(j - 1) * NS]; every j below is in 1..NSE+1.
  const double* const e = &se1(I, 1);
  const double lowest = e[0];
  const double highest = se1(I, NSE + 1);
  if (!(lowest <= V && V < highest)) return;  // below, above or NaN: in no cell
  // The edges increase, so exactly one cell holds V. Its place in proportion to the range is a
  // guess; comparisons with the stored edges then find the cell itself.
  int j = static_cast<int>((V - lowest) / (highest - lowest) * NSE) + 1;
  j = j < 1 ? 1 : (j > NSE ? NSE : j);
  while (V < e[(j - 1) * NS]) --j;
  while (!(V < e[j * NS])) ++j;
  double& count = p(I, L, ISS, j);
  count = count + 1.0;
  double& count_all = p(I, LK1, ISS, j);
  count_all = count_all + 1.0;
}

}  // namespace rsmc
