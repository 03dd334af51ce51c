#include "stats/gist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "run/start_up.h"

namespace rsmc {
namespace {

// The cell each value lands in with the run's edges, or 0 for none.
int cell_of(RunState& S, int component) {
  int found = 0;
  for (int l = 1; l <= kCells; ++l) {
    const double in_1 = S.sums.P(component, 1, 3, l);
    const double in_all = S.sums.P(component, 4, 3, l);
    EXPECT_EQ(in_1, in_all);
    if (in_1 != 0.0) {
      EXPECT_EQ(in_1, 1.0);
      EXPECT_EQ(found, 0) << "counted twice";
      found = l;
    }
  }
  return found;
}

TEST(Gist, CellEdges) {
  struct Case {
    double y;
    int cell;
  };
  const Case cases[] = {
      {0.0, 50},  // the edge of cell 51 lies just above zero
      {-4.0, 1},
      {4.0, 100},  // the last edge lies just above 4
      {4.000000000000004, 0},
      {std::nextafter(-4.0, -5.0), 0},
      {-3.92, 2},  // a value equal to a lower edge is in that cell
      {std::nextafter(-3.92, -5.0), 1},
      {NAN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    auto S = start_up();
    const double Y[4] = {c.y, 0.0, 0.0, 0.0};
    GIST(4, 4, 100, 6, 1, 3, Y, S->SE1.data, S->sums.P.data);
    EXPECT_EQ(cell_of(*S, 1), c.cell);
    EXPECT_EQ(cell_of(*S, 2), 50);  // every component in its own histogram, in the same call
  }
}

TEST(Gist, FindsTheCellThatTestingEveryCellFinds) {
  auto S = start_up();
  // Every edge, its neighbours, and a spread of values across and beyond the range.
  std::vector<double> values;
  for (int l = 1; l <= 101; ++l)
    for (double e : {S->SE1(1, l), std::nextafter(S->SE1(1, l), -5.0), std::nextafter(S->SE1(1, l), 5.0)})
      values.push_back(e);
  for (int k = -5000; k <= 5000; ++k) values.push_back(k * 0.000923);
  for (double v : values) {
    int scanned = 0;
    for (int l = 1; l <= 100; ++l)
      if (S->SE1(1, l) <= v && v < S->SE1(1, l + 1)) scanned = l;
    const double Y[4] = {v, v, v, v};
    GIST(4, 4, 100, 6, 2, 4, Y, S->SE1.data, S->sums.P.data);
    for (int l = 1; l <= 100; ++l) {
      ASSERT_EQ(S->sums.P(1, 2, 4, l), l == scanned ? 1.0 : 0.0) << v << " cell " << l;
      S->sums.P(1, 2, 4, l) = 0.0;
    }
  }
}

TEST(Gist, CountsAddOneToTheStructureAndTheTotal) {
  auto S = start_up();
  const double Y[4] = {0.01, 0.01, 0.01, 0.01};
  GIST(4, 4, 100, 6, 2, 5, Y, S->SE1.data, S->sums.P.data);
  GIST(4, 4, 100, 6, 1, 5, Y, S->SE1.data, S->sums.P.data);
  GIST(4, 4, 100, 6, 2, 5, Y, S->SE1.data, S->sums.P.data);
  double total = 0.0;
  for (double p : S->sums.P.data) total += p;
  EXPECT_EQ(total, 4 * 6.0);
  EXPECT_EQ(S->sums.P(4, 1, 5, 51), 1.0);
  EXPECT_EQ(S->sums.P(4, 2, 5, 51), 2.0);
  EXPECT_EQ(S->sums.P(4, 4, 5, 51), 3.0);
}

}  // namespace
}  // namespace rsmc
