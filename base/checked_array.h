#pragma once

#include <cstddef>
#include <vector>

#include "base/diagnostics.h"

namespace rsmc {

// Checks one subscript of the array NAME against 1..UPPER; a value outside ends the run with
// diagnostic 408. This check is part of the program's behaviour and is never compiled away.
inline void check_subscript(const char* name, int position, int value, int upper) {
  if (value < 1) [[unlikely]]
    subscript_fail(3, position, name, value, 1);
  if (value > upper) [[unlikely]]
    subscript_fail(2, position, name, value, upper);
}

// A view of R-dimensional storage under the name and extents with which a routine declares it:
// subscripts from 1, column-major, each subscript checked in order before the element is reached.
// A routine may view its caller's storage with its own extents; the caller's leading extents must
// agree and its last may be larger.
template <class T, int R>
class Array {
 public:
  template <class... E>
    requires(sizeof...(E) == R)
  Array(const char* name, T* data, E... extents)
      : name_(name), data_(data), extents_{static_cast<int>(extents)...} {}
  Array(const char* name, T* data, const int (&extents)[R]) : name_(name), data_(data) {
    for (int p = 0; p < R; ++p) extents_[p] = extents[p];
  }

  template <class... I>
    requires(sizeof...(I) == R)
  T& operator()(I... subscripts) const {
    const int s[R] = {static_cast<int>(subscripts)...};
    for (int p = 0; p < R; ++p) check_subscript(name_, p + 1, s[p], extents_[p]);
    return data_[offset(s)];
  }

  T* data() const { return data_; }

 private:
  // (i,j,k) lies at (i-1) + n1*((j-1) + n2*(k-1)).
  std::ptrdiff_t offset(const int (&s)[R]) const {
    std::ptrdiff_t off = s[R - 1] - 1;
    for (int p = R - 2; p >= 0; --p) off = off * extents_[p] + (s[p] - 1);
    return off;
  }

  const char* name_;
  T* data_;
  int extents_[R];
};

// Storage of fixed extents with static lifetime, owned by the run state, zero when created.
template <class T, int... E>
struct Fixed {
  static constexpr int rank = sizeof...(E);

  const char* name;
  T data[(E * ...)] = {};

  template <class... I>
  T& operator()(I... subscripts) {
    return Array<T, rank>(name, data, E...)(subscripts...);
  }

  template <class... I>
  const T& operator()(I... subscripts) const {
    return Array<const T, rank>(name, data, E...)(subscripts...);
  }
};

// Storage whose extents are set once the run's parameters are known (the grid's length follows
// from the step and the horizon), owned by the run state, zero when sized.
template <class T, int R>
struct Sized {
  const char* name;
  std::vector<T> data{};
  int extents[R] = {};

  template <class... E>
    requires(sizeof...(E) == R)
  void size(E... e) {
    const int given[R] = {static_cast<int>(e)...};
    std::size_t n = 1;
    for (int p = 0; p < R; ++p) n *= static_cast<std::size_t>(extents[p] = given[p]);
    data.assign(n, T{});
  }

  template <class... I>
  T& operator()(I... subscripts) {
    return Array<T, R>(name, data.data(), extents)(subscripts...);
  }

  template <class... I>
  const T& operator()(I... subscripts) const {
    return Array<const T, R>(name, data.data(), extents)(subscripts...);
  }
};

}  // namespace rsmc
