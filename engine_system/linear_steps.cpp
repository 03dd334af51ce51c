#include "engine_system/linear_steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/instruction_sets.h"
#include "run/grid.h"

namespace rsmc {

LinearRun::LinearRun(const RunState& S)
    : model(S.linear),
      n(S.linear.n),
      K(S.linear.K),
      r(S.linear.r),
      slots(S.linear.K + 1),
      points(S.NTIME1),
      H0(S.H0),
      TOUT(S.TOUT),
      INTENS(S.INTENS),
      V(static_cast<std::size_t>(K) * K, 0.0),
      grid(S),
      density_instant(static_cast<std::size_t>(S.NTIME1) + 1, 0),
      histogram_instant(static_cast<std::size_t>(S.NTIME1) + 1, 0),
      SE1(std::begin(S.SE1.data), std::end(S.SE1.data)),
      scheme(S.SCHEME),
      tables(S.TABLES) {
  // V(i, j) at (i - 1) + K·(j - 1), the totals in the order of total_rates.
  for (int i = 1; i <= K; ++i)
    for (int j = 1; j <= K; ++j)
      if (i != j) V[static_cast<std::size_t>((i - 1) + K * (j - 1))] = model.switch_law(i, j).bound;
  for (int i = 1; i <= K; ++i) {
    double total = 0.0;
    for (int j = 1; j <= K; ++j)
      if (j != i) total = total + V[static_cast<std::size_t>((i - 1) + K * (j - 1))];
    V[static_cast<std::size_t>((i - 1) + K * (i - 1))] = total;
  }
  psd_factor(n, model.R0, R);
  double sum = 0.0;
  int possible = 0;
  for (int k = 1; k <= K; ++k) {
    sum = sum + model.p0[k - 1];
    cumulative[k - 1] = sum;
    if (model.p0[k - 1] > 0.0) ++possible, initial = k;
  }
  if (possible > 1) initial = 0;
  // The grid points' times as every trajectory that has not switched meets them.
  grid_T = grid.T;
  grid_end = grid.last();
  grid_forcing.resize(grid_T.size() * static_cast<std::size_t>(K * n));
  for (std::size_t k = 0; k < grid_T.size(); ++k)
    for (int L = 1; L <= K; ++L)
      for (int i = 0; i < n; ++i) grid_forcing[(k * K + (L - 1)) * n + i] = model.forcing(L, i, grid_T[k]);
  for (int j = 1; j <= (tables ? S.densities.instants : 0); ++j) {
    const int m = static_cast<int>(std::nearbyint(S.densities.at[j - 1] / S.H0)) + 1;
    if (m >= 1 && m <= S.NTIME1) density_instant[m] = j;
  }
  if (six_files_of(model))
    for (int j = 1; j <= kInstants; ++j) histogram_instant[S.NP(j)] = j;
  for (int l = 1; l <= kCells + 1; ++l) histogram_edges.push_back(S.SE1(1, l));
  histogram_scale = kCells / (histogram_edges.back() - histogram_edges.front());
  const DensityChoice& d = S.densities;
  density_component.assign(d.component, d.component + d.count);
  for (int l = 0; l <= d.cells; ++l) edges.push_back(d.lo + (d.hi - d.lo) * l / d.cells);
  cell_scale = d.cells / (edges.back() - edges.front());
  stride = r;
  for (int L = 1; L <= K; ++L) normals[L - 1] = r;
  if (scheme == Scheme::exact) {
    stride = 0;
    grid_states.resize(grid_T.size() * static_cast<std::size_t>(K * kMostForcingStates));
    for (int L = 1; L <= K; ++L) {
      step.push_back(exact_transition(model, L, H0));
      const Transition& tr = step.back();
      normals[L - 1] = tr.rank;
      stride = std::max(stride, normals[L - 1]);
      states.push_back(forcing_states(model.of(L), n));
      for (std::size_t k = 0; k < grid_T.size(); ++k)
        forcing_state(states.back(), grid_T[k], &grid_states[(k * K + (L - 1)) * kMostForcingStates]);
      const int width = n + tr.states + tr.rank;
      std::vector<double>& entries = step_rows.emplace_back();
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) entries.push_back(tr.Phi[i][j]);
        for (int s = 0; s < tr.states; ++s) entries.push_back(tr.M[i][s]);
        for (int j = 0; j < tr.rank; ++j) entries.push_back(tr.L[i][j]);
      }
      step_width.push_back(width);
    }
  }
  rows = n;
  if (scheme == Scheme::exact && !tables && six_files_of(model)) {
    const auto reads = [this](int L, int i, int j) {
      return model.of(L).A[i][j] != 0.0 || step[static_cast<std::size_t>(L - 1)].Phi[i][j] != 0.0;
    };
    // One pass suffices: a row taken in is itself looked at before the pass ends.
    rows = 2;
    for (int i = 0; i < rows; ++i)
      for (int j = rows; j < n; ++j)
        for (int L = 1; L <= K; ++L)
          if (reads(L, i, j)) rows = j + 1;
  }
  if (scheme == Scheme::exact)
    for (int L = 1; L <= K; ++L) series.emplace_back(model, L, H0, rows);
}

const double* LinearRun::forcing_states_at(int L, int m, double T, double* own) const {
  const double start = grid_T[static_cast<std::size_t>(m - 1)];
  const double* grid = &grid_states[(static_cast<std::size_t>(m - 1) * K + (L - 1)) * kMostForcingStates];
  if (T == start) return grid;
  // From the grid point's, by the series: the same bits on every processor. T − start is exact
  // (start = 0, or T within a step of start >= H0).
  const TransitionSeries& s = series[static_cast<std::size_t>(L - 1)];
  if (const double delta = T - start; s.holds() && std::fabs(delta) <= s.longest())
    s.forcing_after(delta, grid, own);
  else
    forcing_state(states[static_cast<std::size_t>(L - 1)], T, own);
  return own;
}

namespace {

// Y := Φ·Y + M·f(T) + L·z for the transition TR of structure L.
void exact_call(const LinearRun& R, const Transition& tr, int L, int m, double* Y, double T, const double* z) {
  double own[kMostForcingStates];
  const double* f = R.forcing_states_at(L, m, T, own);
  double y[kMostComponents];
  transition_mean(tr, Y, f, y);
  // Columns beyond the grid step's rank can only be the rounding of a zero: left out.
  const int columns = std::min(tr.rank, R.normals[L - 1]);
  for (int i = 0; i < R.n; ++i) {
    double x = y[i];
    for (int j = 0; j < columns; ++j) x = x + tr.L[i][j] * z[j];
    Y[i] = x;
  }
}

}  // namespace

void linear_exact(const LinearRun& R, int L, int m, double* Y, double& T, double H, const double* z) {
  const std::size_t l = static_cast<std::size_t>(L - 1);
  if (H == R.H0) {
    // The same sums as exact_call's, over [Y, f(T), z] against one row at a time.
    const int n = R.n, width = R.step_width[l];
    const int states = R.states[l].count;
    double v[kMostComponents + kMostForcingStates + kMostComponents], own[kMostForcingStates];
    const double* f = R.forcing_states_at(L, m, T, own);
    for (int j = 0; j < n; ++j) v[j] = Y[j];
    for (int s = 0; s < states; ++s) v[n + s] = f[s];
    for (int j = n + states; j < width; ++j) v[j] = z[j - n - states];
    const double* row = R.step_rows[l].data();
    for (int i = 0; i < R.rows; ++i, row += width) {
      double x = 0.0;
      for (int j = 0; j < width; ++j) x = x + row[j] * v[j];
      Y[i] = x;
    }
  } else if (const TransitionSeries& series = R.series[l]; series.holds() && H <= series.longest()) {
    // Off the grid point, the forcing states by the series as forcing_states_at takes them, in
    // the same call.
    if (const double delta = T - R.grid_T[static_cast<std::size_t>(m - 1)];
        delta != 0.0 && std::fabs(delta) <= series.longest()) {
      const double* grid = &R.grid_states[(static_cast<std::size_t>(m - 1) * R.K + l) * kMostForcingStates];
      series.advance_after(H, delta, grid, z, R.normals[l], Y);
    } else {
      double own[kMostForcingStates];
      series.advance(H, R.forcing_states_at(L, m, T, own), z, R.normals[l], Y);
    }
  } else {
    exact_call(R, exact_transition(R.model, L, H), L, m, Y, T, z);
  }
  T = T + H;
}

std::unique_ptr<RunSums> linear_sums(const RunState& S) {
  auto sums = std::make_unique<RunSums>(0, false);
  sums->size_linear(S.linear.n, S.linear.K, S.NTIME1, S.densities.count, S.densities.instants, S.densities.cells, S.TABLES);
  return sums;
}

void LinearRun::forcing(int L, int m, double T, double* a) const {
  if (T == grid_T[static_cast<std::size_t>(m - 1)]) {
    const double* g = &grid_forcing[(static_cast<std::size_t>(m - 1) * K + (L - 1)) * n];
    for (int i = 0; i < n; ++i) a[i] = g[i];
    return;
  }
  for (int i = 0; i < n; ++i) a[i] = model.forcing(L, i, T);
}

namespace {

// The density cell of X among EDGES: 1 below the window, 2 .. cells + 1 inside, cells + 2 at or
// above its end; 0 for NaN. SCALE is cells over the window's width: the first guess only, the
// comparisons with the edges decide.
int density_cell(const std::vector<double>& edges, double scale, double x) {
  const int cells = static_cast<int>(edges.size()) - 1;
  if (x != x) return 0;
  if (x < edges.front()) return 1;
  if (!(x < edges.back())) return cells + 2;
  int j = static_cast<int>((x - edges.front()) * scale);
  j = j < 0 ? 0 : (j >= cells ? cells - 1 : j);
  while (x < edges[static_cast<std::size_t>(j)]) --j;
  while (!(x < edges[static_cast<std::size_t>(j) + 1])) ++j;
  return j + 2;
}

// The place of element (1, i, m, ...) of a sum whose first index runs over EXTENT elements: the
// sums' shapes are those size_linear gave them, and i and m are a slot and a grid point.
std::size_t at(const int* extents, int i, int m) {
  return static_cast<std::size_t>(extents[0]) * ((i - 1) + static_cast<std::size_t>(extents[1]) * (m - 1));
}

}  // namespace

void record_moments(const LinearRun& R, RunSums& sums, int L, int JJ, const double* Y) {
  // The powers and products, formed once for both slots.
  constexpr int kPairs = kMostComponents * (kMostComponents - 1) / 2;
  const int n = R.n;
  double y1[kMostComponents], y2[kMostComponents], y3[kMostComponents], y4[kMostComponents];
  double x1[kPairs], x2[kPairs];
  for (int i = 0; i < n; ++i) {
    const double y = Y[i], square = y * y;
    y1[i] = y, y2[i] = square, y3[i] = square * y, y4[i] = square * square;
  }
  int pairs = 0;
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b, ++pairs) {
      const double x = Y[a] * Y[b];
      x1[pairs] = x, x2[pairs] = x * x;
    }
  const auto add = [](double* __restrict to, const double* __restrict from, int count) {
    for (int i = 0; i < count; ++i) to[i] = to[i] + from[i];
  };
  for (const int slot : {L, R.slots}) {
    // A slot's sums at a grid point lie side by side, component by component (pair by pair).
    const std::size_t c = at(sums.YM.extents, slot, JJ);
    add(&sums.YM.data[c], y1, R.rows);
    add(&sums.YD.data[c], y2, R.rows);
    if (!R.tables) continue;
    add(&sums.YC.data[c], y3, n);
    add(&sums.YQ.data[c], y4, n);
    if (pairs == 0) continue;
    const std::size_t p = at(sums.YX.extents, slot, JJ);
    add(&sums.YX.data[p], x1, pairs);
    add(&sums.YX2.data[p], x2, pairs);
  }
}

namespace {

// record_moments_at for N components: the slots' sums at ACC[i - 1] as record_moments_at lays
// them out, all of them for the tables (kTables), the first two powers otherwise. The powers and
// products of a block of states are formed first; then the slots' sums, held in registers, take
// the block's states in turn, each slot those of its own and the others' as +0, which leaves a
// sum as it is: a sum from +0 is never −0.
template <int N, bool kTables>
[[gnu::always_inline]] inline void moments_of_states(double (*acc)[kMomentSums], int slots, int count, const int* L,
                                                     std::size_t L_stride, const double* Y, std::size_t Y_stride) {
  constexpr int kPairs = N * (N - 1) / 2, kWidth = kTables ? 4 * N + 2 * kPairs : 2 * N, kBlock = 32;
  // The pairs' factors, (1,2), (1,3), .., (2,3), ..: each product formed as record_moments forms it.
  constexpr auto factors = [] {
    std::array<std::array<int, kPairs + 1>, 2> f{};
    int p = 0;
    for (int a = 0; a < N; ++a)
      for (int b = a + 1; b < N; ++b, ++p) f[0][p] = a, f[1][p] = b;
    return f;
  }();
  // Rows of whole vectors of eight, the lanes beyond kWidth zero and never stored.
  typedef double V8 __attribute__((vector_size(64)));
  typedef std::int64_t M8 __attribute__((vector_size(64)));
  constexpr int kVectors = (kWidth + 7) / 8, kTogether = kVectors <= 4 ? 4 : 1;
  alignas(64) double v[kBlock][8 * kVectors] = {};
  int slot_of[kBlock];
  for (int first = 0; first < count; first += kBlock) {
    const int block = std::min(kBlock, count - first);
    for (int b = 0; b < block; ++b) {
      const int t = first + b;
      const double* __restrict y = Y + t * Y_stride;
      for (int i = 0; i < N; ++i) {
        const double x = y[i], square = x * x;
        v[b][i] = x, v[b][N + i] = square;
        if constexpr (kTables) v[b][2 * N + i] = square * x, v[b][3 * N + i] = square * square;
      }
      for (int p = 0; p < (kTables ? kPairs : 0); ++p) {
        const double x = y[factors[0][p]] * y[factors[1][p]];
        v[b][4 * N + p] = x, v[b][4 * N + kPairs + p] = x * x;
      }
      slot_of[b] = L[t * L_stride];
    }
    // kTogether slots at a time, their sums' chains of additions side by side; a slot beyond the
    // last takes nothing and is never stored.
    for (int first_slot = 1; first_slot <= slots; first_slot += kTogether) {
      V8 sum[kTogether][kVectors];
      for (int g = 0; g < kTogether; ++g) {
        alignas(64) double start[8 * kVectors] = {};
        if (first_slot + g <= slots)
          for (int e = 0; e < kWidth; ++e) start[e] = acc[first_slot + g - 1][e];
        for (int k = 0; k < kVectors; ++k) std::memcpy(&sum[g][k], &start[8 * k], sizeof(V8));
      }
      for (int b = 0; b < block; ++b) {
        V8 x[kVectors];
        for (int k = 0; k < kVectors; ++k) std::memcpy(&x[k], &v[b][8 * k], sizeof(V8));
        for (int g = 0; g < kTogether; ++g) {
          const int slot = first_slot + g;
          const M8 in_slot = M8{} - static_cast<std::int64_t>(slot == slots || slot_of[b] == slot);
          for (int k = 0; k < kVectors; ++k) sum[g][k] = sum[g][k] + __builtin_bit_cast(V8, __builtin_bit_cast(M8, x[k]) & in_slot);
        }
      }
      for (int g = 0; g < kTogether && first_slot + g <= slots; ++g) {
        alignas(64) double start[8 * kVectors];
        for (int k = 0; k < kVectors; ++k) std::memcpy(&start[8 * k], &sum[g][k], sizeof(V8));
        for (int e = 0; e < kWidth; ++e) acc[first_slot + g - 1][e] = start[e];
      }
    }
  }
}

using MomentsOfStates = void (*)(double (*)[kMomentSums], int, int, const int*, std::size_t, const double*, std::size_t);

template <int N, bool kTables>
RSMC_AVX512 void moments_of_states_avx512(double (*acc)[kMomentSums], int slots, int count, const int* L,
                                          std::size_t L_stride, const double* Y, std::size_t Y_stride) {
  moments_of_states<N, kTables>(acc, slots, count, L, L_stride, Y, Y_stride);
}
template <int N, bool kTables>
RSMC_AVX2 void moments_of_states_avx2(double (*acc)[kMomentSums], int slots, int count, const int* L,
                                      std::size_t L_stride, const double* Y, std::size_t Y_stride) {
  moments_of_states<N, kTables>(acc, slots, count, L, L_stride, Y, Y_stride);
}
template <int N, bool kTables>
void moments_of_states_plain(double (*acc)[kMomentSums], int slots, int count, const int* L, std::size_t L_stride,
                             const double* Y, std::size_t Y_stride) {
  moments_of_states<N, kTables>(acc, slots, count, L, L_stride, Y, Y_stride);
}

// The form for N components, with the tables' sums (TABLES) or without, that suits the processor.
MomentsOfStates moments_form(int n, bool tables) {
  static const auto forms = []<bool kTables, int... N>(std::integer_sequence<int, N...>) {
    return std::array<MomentsOfStates, sizeof...(N)>{widest_form(&moments_of_states_avx512<N + 1, kTables>,
                                                                 &moments_of_states_avx2<N + 1, kTables>,
                                                                 &moments_of_states_plain<N + 1, kTables>)...};
  };
  static const auto with = forms.template operator()<true>(std::make_integer_sequence<int, kMostComponents>{});
  static const auto without = forms.template operator()<false>(std::make_integer_sequence<int, kMostComponents>{});
  return (tables ? with : without)[static_cast<std::size_t>(n - 1)];
}

}  // namespace

void record_moments_at(const LinearRun& R, RunSums& sums, int JJ, int count, const int* L, std::size_t L_stride,
                       const double* Y, std::size_t Y_stride) {
  const int n = R.rows, pairs = R.n * (R.n - 1) / 2, slots = R.slots;
  // Slot i's sums at acc[i - 1]: y, y², y³, y⁴ (n each), then Y_a·Y_b and its square (pairs each);
  // without the tables y and y² alone.
  double acc[kMostStructures + 1][kMomentSums];
  const int parts = R.tables ? 6 : 2;
  const auto gather = [&](bool back) {
    for (int i = 1; i <= slots; ++i) {
      const std::size_t c = at(sums.YM.extents, i, JJ), p = pairs == 0 || !R.tables ? 0 : at(sums.YX.extents, i, JJ);
      double* const part[6] = {&sums.YM.data[c],
                               &sums.YD.data[c],
                               R.tables ? &sums.YC.data[c] : nullptr,
                               R.tables ? &sums.YQ.data[c] : nullptr,
                               pairs == 0 || !R.tables ? nullptr : &sums.YX.data[p],
                               pairs == 0 || !R.tables ? nullptr : &sums.YX2.data[p]};
      double* a = acc[i - 1];
      for (int q = 0; q < parts; a += q < 4 ? n : pairs, ++q)
        for (int k = 0; k < (q < 4 ? n : pairs); ++k)
          if (back) part[q][k] = a[k];
          else a[k] = part[q][k];
    }
  };
  gather(false);
  moments_form(n, R.tables)(acc, slots, count, L, L_stride, Y, Y_stride);
  gather(true);
}

namespace {

// The states among COUNT whose structure, at L[t·L_STRIDE], is K. Apart, so that its count stays
// in a register in whatever loop takes it in.
[[gnu::noinline]] int occupation(int k, int count, const int* L, std::size_t L_stride) {
  int occupied = 0;
  for (int t = 0; t < count; ++t) occupied += L[t * L_stride] == k;
  return occupied;
}

}  // namespace

void record_counts(const LinearRun& R, RunSums& sums, int L, int JJ, const double* Y) {
  record_counts_at(R, sums, JJ, 1, &L, 1, Y, 0);
}

void record_counts_at(const LinearRun& R, RunSums& sums, int JJ, int count, const int* L, std::size_t L_stride,
                      const double* Y, std::size_t Y_stride) {
  // Whole numbers, exact in any order: each structure's occupation counted first.
  for (int k = 1; k <= R.K; ++k) sums.TTNL(k, JJ) = sums.TTNL(k, JJ) + occupation(k, count, L, L_stride);
  if (const int j = R.density_instant[static_cast<std::size_t>(JJ)]; j != 0) {
    // D(c, i, j, l) at (c - 1) + count·((i - 1) + slots·((j - 1) + instants·(l - 1))).
    const int* e = sums.D.extents;
    const std::size_t step = static_cast<std::size_t>(e[0]) * e[1] * e[2];
    double* const D = sums.D.data.data() + static_cast<std::size_t>(e[0]) * e[1] * (j - 1);
    const std::size_t all = static_cast<std::size_t>(e[0]) * (R.slots - 1);
    for (std::size_t c = 0; c < R.density_component.size(); ++c) {
      const int component = R.density_component[c] - 1;
      for (int t = 0; t < count; ++t)
        if (const int l = density_cell(R.edges, R.cell_scale, Y[t * Y_stride + component]); l != 0) {
          double* const cell = D + c + step * (l - 1);
          const std::size_t own = static_cast<std::size_t>(e[0]) * (L[t * L_stride] - 1);
          cell[own] = cell[own] + 1.0;
          cell[all] = cell[all] + 1.0;
        }
    }
  }
  // The six files' histograms of Y1, their slot of all trajectories the system's: the cells that
  // gist_component finds, found as it finds them, from a guess that comparisons with the edges
  // correct, but with the layout of the counts and edges known.
  if (const int j = R.histogram_instant[static_cast<std::size_t>(JJ)]; j != 0) {
    const double* const e = R.histogram_edges.data();
    const double lowest = e[0], highest = e[kCells];
    // P(1, i, j, l) at kComponents·((i - 1) + kSlots·((j - 1) + kInstants·(l - 1))).
    double* const P = sums.P.data + static_cast<std::size_t>(kComponents) * kSlots * (j - 1);
    constexpr std::size_t cell_step = static_cast<std::size_t>(kComponents) * kSlots * kInstants;
    for (int t = 0; t < count; ++t) {
      const double V = Y[t * Y_stride];
      if (!(lowest <= V && V < highest)) continue;
      int l = static_cast<int>((V - lowest) * R.histogram_scale);
      l = l < 0 ? 0 : (l >= kCells ? kCells - 1 : l);
      while (V < e[l]) --l;
      while (!(V < e[l + 1])) ++l;
      double* const cell = P + cell_step * static_cast<std::size_t>(l);
      const std::size_t own = static_cast<std::size_t>(kComponents) * (L[t * L_stride] - 1);
      cell[own] = cell[own] + 1.0;
      cell[kComponents * (kSlots - 1)] = cell[kComponents * (kSlots - 1)] + 1.0;
    }
  }
}

void add_counts(RunSums& sums, const RunSums& more) {
  for (auto [to, from] : {std::pair{&sums.TTNL.data, &more.TTNL.data}, std::pair{&sums.D.data, &more.D.data}})
    for (std::size_t q = 0; q < to->size(); ++q) (*to)[q] = (*to)[q] + (*from)[q];
  for (std::size_t q = 0; q < std::size(sums.P.data); ++q) sums.P.data[q] = sums.P.data[q] + more.P.data[q];
}

}  // namespace rsmc
