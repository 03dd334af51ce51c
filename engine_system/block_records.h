#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace rsmc {

// Where the records of a block lie, apart from the storage that holds them: trajectory t of the
// block (from 0) at grid point m (1..points) is row t·points + m - 1, its structure at L[row] and
// its state at Y[4·row] .. Y[4·row + 3]. So one trajectory's records follow each other, as it
// writes them, and its state at a grid point is four doubles side by side, as the sums read it.
struct RecordLayout {
  int trajectories;
  int points;

  std::size_t row(int t, int m) const { return static_cast<std::size_t>(t) * points + (m - 1); }
};

// Builds with RSMC_CHECK_RECORDS (the sanitizer build) check every row against the layout; others
// take the layout on trust, as the hot loop must.
[[noreturn, gnu::cold, gnu::noinline]] inline void record_out_of_range(int t, int m, const RecordLayout& layout) {
  std::fprintf(stderr, "block records: trajectory %d, grid point %d outside %d trajectories of %d points\n", t, m,
               layout.trajectories, layout.points);
  std::abort();
}

inline void check_record(int t, int m, [[maybe_unused]] const RecordLayout& layout) {
#ifdef RSMC_CHECK_RECORDS
  if (t < 0 || t >= layout.trajectories || m < 1 || m > layout.points) [[unlikely]]
    record_out_of_range(t, m, layout);
#else
  (void)t;
  (void)m;
#endif
}

// The records of one trajectory of a block.
class TrajectoryRecord {
 public:
  TrajectoryRecord() = default;
  TrajectoryRecord(double* Y, int* L, int t, const RecordLayout& layout)
      : Y_(Y + 4 * layout.row(t, 1)), L_(L + layout.row(t, 1)), t_(t), layout_(layout) {}

  // Components 1..4 of the state at grid point m, at [0] .. [3].
  double* Y(int m) const {
    check_record(t_, m, layout_);
    return Y_ + 4 * static_cast<std::size_t>(m - 1);
  }
  int& L(int m) const {
    check_record(t_, m, layout_);
    return L_[m - 1];
  }
  void put(int m, const double* y, int L) const {
    double* const to = Y(m);
    for (int k = 0; k < 4; ++k) to[k] = y[k];
    L_[m - 1] = L;
  }

 private:
  double* Y_ = nullptr;
  int* L_ = nullptr;
  int t_ = 0;
  RecordLayout layout_{0, 0};
};

// The records of a block's trajectories in storage Y and L of at least trajectories·points rows.
class BlockRecords {
 public:
  BlockRecords(double* Y, int* L, const RecordLayout& layout) : Y_(Y), L_(L), layout_(layout) {}

  int trajectories() const { return layout_.trajectories; }
  TrajectoryRecord trajectory(int t) const {
    check_record(t, 1, layout_);
    return {Y_, L_, t, layout_};
  }
  const double* Y(int t, int m) const {
    check_record(t, m, layout_);
    return Y_ + 4 * layout_.row(t, m);
  }
  int L(int t, int m) const {
    check_record(t, m, layout_);
    return L_[layout_.row(t, m)];
  }

 private:
  double* Y_;
  int* L_;
  RecordLayout layout_;
};

}  // namespace rsmc
