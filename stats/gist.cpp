#include "stats/gist.h"

#include "base/checked_array.h"

namespace rsmc {

// Arguments never overlap one another (Y, SE1 and P are distinct arrays).
void GIST(int NS, int LK1, int NSE, int ITP, int L, int ISS, const double* __restrict Y,
          const double* __restrict SE1, double* __restrict P) {
  Array<const double, 1> y("Y", Y, NS);
  Array<const double, 2> se1("SE1", SE1, NS, NSE + 1);
  Array<double, 4> p("P", P, NS, LK1, ITP, NSE);
  for (int i = 1; i <= NS; ++i) {
    const double v = y(i);
    // The edges of component i, SE1(i, j) = e[(j - 1) * NS]; every j below is in 1..NSE+1.
    const double* const e = &se1(i, 1);
    const double lowest = e[0];
    const double highest = se1(i, NSE + 1);
    if (!(lowest <= v && v < highest)) continue;  // below, above or NaN: in no cell
    // The edges increase, so exactly one cell holds v. Its place in proportion to the range is a
    // guess; comparisons with the stored edges then find the cell itself.
    int j = static_cast<int>((v - lowest) / (highest - lowest) * NSE) + 1;
    j = j < 1 ? 1 : (j > NSE ? NSE : j);
    while (v < e[(j - 1) * NS]) --j;
    while (!(v < e[j * NS])) ++j;
    double& count = p(i, L, ISS, j);
    count = count + 1.0;
    double& count_all = p(i, LK1, ISS, j);
    count_all = count_all + 1.0;
  }
}

}  // namespace rsmc
