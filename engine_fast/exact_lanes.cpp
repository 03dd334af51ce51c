#include "engine_fast/exact_lanes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/instruction_sets.h"
#include "elementary/fast_normal.h"
#include "elementary/lane_bits.h"
#include "engine_fast/draws.h"
#include "engine_system/trajectory_loop.h"

// The vectors of eight doubles are passed by value between inlined routines only.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rsmc::fast {

ExactLanes::ExactLanes(const LinearRun& R, PhiloxKey key)
    : R(R), key(key), n(R.n), K(R.K), pairs(R.n * (R.n - 1) / 2), points(R.points), steps(R.points - 1),
      blocks((R.n + R.stride * (R.points - 1) + 3) / 4), tables(R.tables), rows(R.rows) {
  for (int L = 1; L <= K; ++L) {
    const Transition& tr = R.step[static_cast<std::size_t>(L - 1)];
    Step s;
    s.states = tr.states;
    for (int i = 0; i < n; ++i) {
      Row& row = s.row[i];
      for (int j = 0; j < n; ++j)
        if (tr.Phi[i][j] != 0.0) row.phi_column[row.phi] = j, row.phi_value[row.phi++] = tr.Phi[i][j];
      for (int c = 0; c < std::min(tr.rank, R.normals[L - 1]); ++c)
        if (tr.L[i][c] != 0.0) row.noise_column[row.noise] = c, row.noise_value[row.noise++] = tr.L[i][c];
      for (int q = 0; q < tr.states; ++q) s.M[i][q] = tr.M[i][q];
    }
    step.push_back(s);
    total.push_back(R.V[static_cast<std::size_t>((L - 1) + K * (L - 1))]);
  }
  hist_edges[0] = -std::numeric_limits<double>::infinity();
  for (int l = 0; l <= kCells; ++l) hist_edges[l + 1] = R.SE1[static_cast<std::size_t>(l) * kComponents];
  hist_edges[kCells + 2] = std::numeric_limits<double>::infinity();
  density_edges.push_back(-std::numeric_limits<double>::infinity());
  density_edges.insert(density_edges.end(), R.edges.begin(), R.edges.end());
  density_edges.push_back(std::numeric_limits<double>::infinity());
}

std::size_t ExactLanes::room() const {
  const std::size_t lanes = static_cast<std::size_t>(points) * K * width() + static_cast<std::size_t>(blocks) * 4 * kGroup;
  return lanes * sizeof(Lane) + static_cast<std::size_t>(blocks) * 4 * kW * kGroup * sizeof(std::uint64_t) + sizeof(ExactRoom);
}

bool exact_lanes_fit(const ExactLanes& X) { return X.room() <= kMostRoom; }

namespace {

// The density instants of the run: the largest instant a grid point has.
int density_instants(const LinearRun& R) { return *std::max_element(R.density_instant.begin(), R.density_instant.end()); }

}  // namespace

ExactRoom::ExactRoom(const ExactLanes& X)
    : K(X.K), width(X.width()), acc(static_cast<std::size_t>(X.points) * X.K * X.width()),
      words(static_cast<std::size_t>(X.blocks) * 4 * kW * kGroup), z(static_cast<std::size_t>(X.blocks) * 4 * kGroup),
      ttnl(static_cast<std::size_t>(X.points) * X.K),
      dens(X.R.density_component.size() * X.K * density_instants(X.R) * (X.R.edges.size() + 1)),
      hist(static_cast<std::size_t>(X.K) * kInstants * kCells) {
  steady.reserve(kExactChunk);
  switching.reserve(kExactChunk);
  sorted.reserve(kExactChunk);
}

CounterDraws linear_search(const LinearRun& R, Trajectory& tr, CounterDraws draws) {
  const auto intensity = [&R](int from, int to, double t) { return R.intensity(from, to, t); };
  return switch_search_by(intensity, R.INTENS, R.V.data(), R.K, tr.L, tr.T, tr.L1, tr.T1, draws, R.TOUT);
}

namespace {

// The cell of X among the edges E between a first -inf and a last +inf (CELLS + 3 of them): 1
// below the window, 2 .. CELLS + 1 inside, CELLS + 2 at or above its end, 0 for NaN, as
// record_counts finds a density's cell. X's place in proportion to the window is a guess that the
// stored edges correct. Lane by lane: the vectors stored and read back lane by lane cost more.
[[gnu::always_inline]] inline int cell_of(const double* e, int cells, double per_unit, double x) {
  if (x != x) return 0;
  const double g = (x - e[1]) * per_unit;
  int k = g < 0.0 ? 0 : (g < cells ? static_cast<int>(g) + 1 : cells + 1);
  while (k > 0 && x < e[k]) --k;
  while (k <= cells && !(x < e[k + 1])) ++k;
  return k + 1;
}

// linear_exact, kept out of the forms that inline everything they call: built for any processor,
// the transitions of split steps take less time than inlined into the AVX-512 form.
[[gnu::noinline]] void exact_call(const LinearRun& R, int L, int m, double* Y, double& T, double H, const double* z) {
  linear_exact(R, L, m, Y, T, H, z);
}

// Trajectory n's calls that the vectors cannot take, one lane at a time: its switching searches,
// and the grid steps that hold a switching instant or start off the grid's time, by the system's
// grid_step on the draws of linear_fast.h.
struct LaneSteps {
  const ExactLanes* X;
  ExactRoom* w;
  int v, j;  // its vector in the group and its lane
  std::uint32_t n;
  int L0;
  CounterDraws draws;
  std::uint32_t split = 0;  // the split domain's normals taken
  double y[kMostComponents] = {};

  void start(Trajectory& tr) { tr.L = L0; }
  void next_switch(Trajectory& tr) {
    tr.L1 = tr.L;
    draws = linear_search(X->R, tr, draws);
  }
  void euler(Trajectory& tr, StepEnd end) {
    const LinearRun& R = X->R;
    double z[kMostComponents];
    const int q = X->n + (tr.JJ - 2) * R.stride;
    for (int c = 0; c < R.normals[tr.L - 1]; ++c)
      z[c] = end == StepEnd::grid_point ? w->normal(q + c, v)[j] : split_normal(X->key, n, static_cast<int>(split++));
    exact_call(R, tr.L, tr.JJ - 1, y, tr.T, tr.H, z);
  }
  // The vectors record every lane after the step.
  void record(const Trajectory&) {}
};

// The trajectories START[0 .. COUNT - 1], kGroup vectors of eight at a time. kSteady: none of them
// ever switches.
template <bool kSteady, bool IN_HALVES>
[[gnu::always_inline]] inline void simulate_group(const ExactLanes& X, ExactRoom& w, const ExactRoom::Start* start,
                                                  int count) {
  const LinearRun& R = X.R;
  const int n = X.n, K = X.K, steps = X.steps;
  constexpr int G = kGroup;
  const int cells = static_cast<int>(R.edges.size()) - 1;
  const double cells_per_unit = cells / (R.edges.back() - R.edges.front());
  const double hist_per_unit = kCells / (X.hist_edges[kCells + 1] - X.hist_edges[1]);
  const int instants = density_instants(R);
  for (int g0 = 0; g0 < count; g0 += G * kW) {
    int lanes[G];
    alignas(64) std::int64_t L[G][kW];  // each lane's structure, 0 for an empty one
    const auto structures = [&L](int v) __attribute__((always_inline)) {
      I8 l;
      std::memcpy(&l, L[v], sizeof l);
      return l;
    };
    for (int v = 0; v < G; ++v) {
      lanes[v] = std::clamp(count - g0 - v * kW, 0, kW);
      std::uint32_t nn[kW];
      for (int j = 0; j < kW; ++j) {
        const ExactRoom::Start& s = start[lanes[v] == 0 ? g0 : g0 + v * kW + std::min(j, lanes[v] - 1)];
        nn[j] = s.n;
        L[v][j] = j < lanes[v] ? s.L : 0;
      }
      std::uint64_t* words = &w.words[static_cast<std::size_t>(v) * X.blocks * 4 * kW];
      philox_lanes(nn, 0, kGridNormals, X.key, X.blocks, words);
      static_assert(kW == 8, "the normals come in blocks of eight lanes");
      lanes::block_normals<IN_HALVES>(words, X.blocks, [&](int q) { return reinterpret_cast<double*>(&w.normal(q, v)); });
    }
    // The structure of every lane of vector v, 0 where they differ or some are empty; the
    // structures present (bit L), and those of the whole group.
    int same[G], present[G], group = 0;
    const auto find_same = [&](int v) __attribute__((always_inline)) {
      same[v] = lanes[v] == kW ? static_cast<int>(L[v][0]) : 0;
      present[v] = 0;
      for (int j = 0; j < lanes[v]; ++j) {
        if (L[v][j] != same[v]) same[v] = 0;
        present[v] |= 1 << L[v][j];
      }
    };
    for (int v = 0; v < G; ++v) find_same(v), group |= present[v];

    D8 Y[G][kMostComponents];
    for (int v = 0; v < G; ++v)
      for (int i = 0; i < n; ++i) {
        D8 x = D8{};
        for (int j = 0; j <= i; ++j) x = x + R.R[i][j] * w.normal(j, v);
        Y[v][i] = R.model.sd0[i] * x + R.model.m0[i];
      }

    Trajectory tr[kSteady ? 1 : G][kW];
    LaneSteps lane[kSteady ? 1 : G][kW];
    if constexpr (!kSteady)
      for (int v = 0; v < G; ++v)
        for (int j = 0; j < lanes[v]; ++j) {
          const ExactRoom::Start& s = start[g0 + v * kW + j];
          lane[v][j] = {&X, &w, v, j, s.n, s.L, CounterDraws{X.key, s.n, R.grid_end, s.block}};
          start_trajectory(tr[v][j], lane[v][j]);
        }

    // The powers and products of vector v's state added to SUMS, in the lanes IN where MASKED.
    const auto add_powers = [&]<bool masked>(D8* sums, int v, const I8& in) __attribute__((always_inline)) {
      const auto add = [&](D8& to, const D8& x) __attribute__((always_inline)) {
        if constexpr (masked)
          to += double_of<D8>(bits_of(x) & in);
        else
          to += x;
      };
      if (!X.tables) {
        for (int i = 0; i < X.rows; ++i) {
          const D8 y = Y[v][i];
          add(sums[2 * i], y);
          add(sums[2 * i + 1], y * y);
        }
        return;
      }
      for (int i = 0; i < n; ++i) {
        const D8 y = Y[v][i], yy = y * y;
        add(sums[4 * i], y);
        add(sums[4 * i + 1], yy);
        add(sums[4 * i + 2], yy * y);
        add(sums[4 * i + 3], yy * yy);
      }
      D8* pair = sums + 4 * n;
      for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b, pair += 2) {
          const D8 x = Y[v][a] * Y[v][b];
          add(pair[0], x);
          add(pair[1], x * x);
        }
    };
    const auto record = [&](int m) __attribute__((always_inline)) {
      for (int v = 0; v < G; ++v) {
        if (same[v] != 0) {
          add_powers.template operator()<false>(w.sums_at(m, same[v] - 1), v, I8{});
          w.ttnl[static_cast<std::size_t>(m) * K + same[v] - 1] += kW;
          continue;
        }
        for (int s = 1; s <= K; ++s)
          if (present[v] & 1 << s) add_powers.template operator()<true>(w.sums_at(m, s - 1), v, structures(v) == s);
        for (int j = 0; j < lanes[v]; ++j) ++w.ttnl[static_cast<std::size_t>(m) * K + L[v][j] - 1];
      }
      if (const int d = R.density_instant[static_cast<std::size_t>(m) + 1]; d != 0)
        for (std::size_t c = 0; c < R.density_component.size(); ++c) {
          const int i = R.density_component[c] - 1;
          for (int v = 0; v < G; ++v)
            for (int j = 0; j < lanes[v]; ++j)
              if (const int l = cell_of(X.density_edges.data(), cells, cells_per_unit, Y[v][i][j]); l != 0)
                ++w.dens[((c * K + static_cast<std::size_t>(L[v][j] - 1)) * instants + d - 1) * (cells + 2) + l - 1];
        }
      if (const int h = R.histogram_instant[static_cast<std::size_t>(m) + 1]; h != 0)
        for (int v = 0; v < G; ++v)
          for (int j = 0; j < lanes[v]; ++j)
            if (const int l = cell_of(X.hist_edges, kCells, hist_per_unit, Y[v][0][j]); l >= 2 && l <= kCells + 1)
              ++w.hist[(static_cast<std::size_t>(L[v][j] - 1) * kInstants + h - 1) * kCells + l - 2];
    };
    record(0);

    for (int k = 0; k < steps; ++k) {
      // The forcing's terms M·f(T) of each structure in the group at the step's start.
      double mf[kMostStructures][kMostComponents][kMostForcingStates];
      for (int s = 1; s <= K; ++s) {
        if (!(group & 1 << s)) continue;
        const ExactLanes::Step& st = X.step[static_cast<std::size_t>(s - 1)];
        const double* f = &R.grid_states[(static_cast<std::size_t>(k) * K + (s - 1)) * kMostForcingStates];
        for (int i = 0; i < X.rows; ++i)
          for (int q = 0; q < st.states; ++q) mf[s - 1][i][q] = st.M[i][q] * f[q];
      }
      const int q0 = n + k * R.stride;
      // The grid step of structure s on vector v's state, into OUT.
      const auto exact_step = [&](int s, int v, D8* out) __attribute__((always_inline)) {
        const ExactLanes::Step& st = X.step[static_cast<std::size_t>(s - 1)];
        for (int i = 0; i < X.rows; ++i) {
          const ExactLanes::Row& row = st.row[i];
          D8 x = D8{};
          for (int t = 0; t < row.phi; ++t) x = x + row.phi_value[t] * Y[v][row.phi_column[t]];
          for (int q = 0; q < st.states; ++q) x = x + mf[s - 1][i][q];
          for (int t = 0; t < row.noise; ++t) x = x + row.noise_value[t] * w.normal(q0 + row.noise_column[t], v);
          out[i] = x;
        }
      };
      D8 before[kSteady ? 1 : G][kMostComponents];
      for (int v = 0; v < G; ++v) {
        if constexpr (!kSteady)
          for (int i = 0; i < n; ++i) before[v][i] = Y[v][i];
        if (same[v] != 0) {
          D8 out[kMostComponents];
          exact_step(same[v], v, out);
          for (int i = 0; i < X.rows; ++i) Y[v][i] = out[i];
          continue;
        }
        for (int s = 1; s <= K; ++s) {
          if (!(present[v] & 1 << s)) continue;
          D8 out[kMostComponents];
          exact_step(s, v, out);
          const I8 in = structures(v) == s;
          for (int i = 0; i < X.rows; ++i) Y[v][i] = double_of<D8>((bits_of(out[i]) & in) | (bits_of(Y[v][i]) & ~in));
        }
      }
      if constexpr (!kSteady) {
        for (int v = 0; v < G; ++v) {
          bool changed = false;
          for (int j = 0; j < lanes[v]; ++j) {
            Trajectory& t = tr[v][j];
            if (!inside_step(t.T, t.T1, R.H0) && t.T == R.grid_T[static_cast<std::size_t>(k)]) {
              t.T = t.T + R.H0;
              continue;
            }
            LaneSteps& ls = lane[v][j];
            for (int i = 0; i < n; ++i) ls.y[i] = before[v][i][j];
            t.JJ = k + 2;
            grid_step(R.H0, t, ls);
            for (int i = 0; i < n; ++i) Y[v][i][j] = ls.y[i];
            L[v][j] = t.L;
            changed = true;
          }
          if (changed) find_same(v), group |= present[v];
        }
      }
      record(k + 1);
    }
  }
}

// The chunk's trajectories told apart by their first candidate instant and simulated into W.
template <bool IN_HALVES>
[[gnu::always_inline]] inline void exact_lanes_as(const ExactLanes& X, ExactRoom& w, std::uint32_t first, int count) {
  const LinearRun& R = X.R;
  w.steady.clear();
  w.switching.clear();
  for (int g = 0; g < count; g += kW) {
    const int lanes = std::min(kW, count - g);
    std::uint32_t nn[kW];
    for (int j = 0; j < kW; ++j) nn[j] = first + static_cast<std::uint32_t>(g + std::min(j, lanes - 1));
    std::uint64_t words[4 * kW];
    I8 a, b;
    int L0[kW];
    if (R.initial != 0) {
      std::fill(L0, L0 + kW, R.initial);
    } else {
      philox_lanes(nn, 0, kInitialStructure, X.key, 1, words);
      std::memcpy(&a, &words[0], sizeof a);
      std::memcpy(&b, &words[kW], sizeof b);
      const D8 u = uniform_of<D8>(a, b);
      for (int j = 0; j < kW; ++j) L0[j] = R.initial_structure(u[j]);
    }
    philox_lanes(nn, 0, kSwitchUniforms, X.key, 1, words);
    std::memcpy(&a, &words[0], sizeof a);
    std::memcpy(&b, &words[kW], sizeof b);
    D8 VLL;
    for (int j = 0; j < kW; ++j) VLL[j] = X.total[static_cast<std::size_t>(L0[j] - 1)];
    // As the first switching search finds its first candidate: one beyond the grid ends it.
    const D8 T1 = 0.0 + (0.0 - lanes::fast_log(uniform_of<D8>(a, b)) / VLL);
    for (int j = 0; j < lanes; ++j) {
      const ExactRoom::Start s{nn[j], L0[j],
                               {static_cast<std::uint32_t>(words[j]), static_cast<std::uint32_t>(words[kW + j]),
                                static_cast<std::uint32_t>(words[2 * kW + j]), static_cast<std::uint32_t>(words[3 * kW + j])},
                               R.grid.step_near(T1[j])};
      (VLL[j] == 0.0 || T1[j] >= R.grid_end ? w.steady : w.switching).push_back(s);
    }
  }
  // Counting sorts: the steady trajectories by structure, the switching ones by the step of their
  // first candidates, so that a vector's lanes mostly share a structure and switch together.
  const auto sort_by = [&w](std::vector<ExactRoom::Start>& list, int buckets, const auto& key) {
    w.at.assign(static_cast<std::size_t>(buckets) + 1, 0);
    for (const ExactRoom::Start& s : list) ++w.at[static_cast<std::size_t>(key(s)) + 1];
    for (int k = 1; k <= buckets; ++k) w.at[k] += w.at[k - 1];
    w.sorted.resize(list.size());
    for (const ExactRoom::Start& s : list) w.sorted[static_cast<std::size_t>(w.at[static_cast<std::size_t>(key(s))]++)] = s;
    list.swap(w.sorted);
  };
  sort_by(w.steady, X.K, [](const ExactRoom::Start& s) { return s.L - 1; });
  sort_by(w.switching, X.steps + 1, [](const ExactRoom::Start& s) { return s.step; });
  simulate_group<true, IN_HALVES>(X, w, w.steady.data(), static_cast<int>(w.steady.size()));
  simulate_group<false, IN_HALVES>(X, w, w.switching.data(), static_cast<int>(w.switching.size()));
}

[[gnu::flatten]] void exact_lanes_plain(const ExactLanes& X, ExactRoom& w, std::uint32_t first, int count) {
  exact_lanes_as<false>(X, w, first, count);
}

[[gnu::flatten]] RSMC_AVX2 void exact_lanes_avx2(const ExactLanes& X, ExactRoom& w, std::uint32_t first, int count) {
  exact_lanes_as<true>(X, w, first, count);
}

[[gnu::flatten]] RSMC_AVX512 void exact_lanes_avx512(const ExactLanes& X, ExactRoom& w, std::uint32_t first, int count) {
  exact_lanes_as<false>(X, w, first, count);
}

}  // namespace

std::unique_ptr<ExactChunkSums> simulate_exact_chunk(const ExactLanes& X, ExactRoom& w, std::uint32_t first, int count) {
  static const auto form = widest_form(&exact_lanes_avx512, &exact_lanes_avx2, &exact_lanes_plain);
  std::fill(w.acc.begin(), w.acc.end(), Lane{});
  form(X, w, first, count);

  // The lanes added up in lane order; the slot of all is the structures' sums added.
  auto out = std::make_unique<ExactChunkSums>();
  const int n = X.n, K = X.K, slots = K + 1, powers = X.tables ? 4 : 2;
  for (int p = 0; p < powers; ++p) out->moments[p].assign(static_cast<std::size_t>(n) * slots * X.points, 0.0);
  if (X.tables)
    for (int p = 4; p < 6; ++p) out->moments[p].assign(static_cast<std::size_t>(X.pairs) * slots * X.points, 0.0);
  for (int m = 0; m < X.points; ++m)
    for (int q = 0; q < X.width(); ++q) {
      // Sum q of a structure: component q / powers' power q % powers + 1, or a pair's product or
      // square.
      const bool pair = q >= powers * n;
      std::vector<double>& to = out->moments[pair ? 4 + (q - 4 * n) % 2 : q % powers];
      const int e = pair ? (q - 4 * n) / 2 : q / powers, extent = pair ? X.pairs : n;
      double all = 0.0;
      for (int s = 0; s < K; ++s) {
        const D8& v = w.sums_at(m, s)[q];
        double t = v[0];
        for (int j = 1; j < kW; ++j) t = t + v[j];
        to[e + static_cast<std::size_t>(extent) * (s + static_cast<std::size_t>(slots) * m)] = t;
        all = all + t;
      }
      to[e + static_cast<std::size_t>(extent) * (K + static_cast<std::size_t>(slots) * m)] = all;
    }
  return out;
}

void add_exact_counts(const ExactLanes& X, const ExactRoom& w, RunSums& sums) {
  const LinearRun& R = X.R;
  const int K = X.K;
  for (int m = 1; m <= X.points; ++m)
    for (int L = 1; L <= K; ++L) sums.TTNL(L, m) += w.ttnl[static_cast<std::size_t>(m - 1) * K + L - 1];
  const int instants = density_instants(R), cells = static_cast<int>(R.edges.size()) - 1;
  for (std::size_t c = 0; c < R.density_component.size(); ++c)
    for (int L = 1; L <= K; ++L)
      for (int j = 1; j <= instants; ++j)
        for (int l = 1; l <= cells + 2; ++l) {
          const double count = w.dens[((c * K + static_cast<std::size_t>(L - 1)) * instants + j - 1) * (cells + 2) + l - 1];
          const int d = static_cast<int>(c) + 1;
          sums.D(d, L, j, l) += count;
          sums.D(d, K + 1, j, l) += count;
        }
  for (int L = 1; L <= std::min(K, kStructures); ++L)
    for (int j = 1; j <= kInstants; ++j)
      for (int l = 0; l < kCells; ++l) {
        const double count = w.hist[(static_cast<std::size_t>(L - 1) * kInstants + j - 1) * kCells + l];
        sums.P(1, L, j, l + 1) += count;
        sums.P(1, kSlots, j, l + 1) += count;
      }
}

}  // namespace rsmc::fast
