#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// The casts return vectors of eight doubles by value, which GCC flags where AVX-512 is off; they
// are always inlined, so that no call ever passes one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rsmc {

// The integer lanes beside V: int64_t for double, a vector of as many 64-bit integers otherwise.
template <class V>
struct IntLanes {
  typedef std::int64_t type __attribute__((vector_size(sizeof(V))));
};
template <>
struct IntLanes<double> {
  using type = std::int64_t;
};

// The bits of each lane of V as an integer, and back.
template <class V>
[[gnu::always_inline]] inline typename IntLanes<V>::type bits_of(const V& v) {
  typename IntLanes<V>::type i;
  std::memcpy(&i, &v, sizeof v);
  return i;
}

template <class V>
[[gnu::always_inline]] inline V double_of(const typename IntLanes<V>::type& i) {
  V v;
  std::memcpy(&v, &i, sizeof v);
  return v;
}

// The square root of each lane of a vector of doubles or floats, correctly rounded. Clang turns a
// loop over the lanes of a vector into one square root at a time, but a loop over an array into
// vector square roots.
template <class V>
[[gnu::always_inline]] inline V sqrt_lanes(const V& v) {
  using E = std::remove_cvref_t<decltype(v[0])>;
  constexpr int W = sizeof(V) / sizeof(E);
  const auto root = [](E x) __attribute__((always_inline)) {
    if constexpr (std::is_same_v<E, float>) {
      return __builtin_sqrtf(x);
    } else {
      return __builtin_sqrt(x);
    }
  };
  V r;
#ifdef __clang__
  E a[W];
  std::memcpy(a, &v, sizeof a);
  for (int j = 0; j < W; ++j) a[j] = root(a[j]);
  std::memcpy(&r, a, sizeof r);
#else
  for (int j = 0; j < W; ++j) r[j] = root(v[j]);
#endif
  return r;
}

}  // namespace rsmc

#pragma GCC diagnostic pop
