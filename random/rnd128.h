#pragma once

namespace rsmc {

// The multiplier A of the generator in base-2^13 digits, least significant first.
inline constexpr int MULT[10] = {1941, 1821, 3812, 1310, 68, 2906, 2335, 2609, 6859, 1999};

// One step of the multiplicative congruential generator X := A·X mod 2^128. N0..N9 are the
// base-2^13 digits of X, least significant first (N9 holds the top 11 bits), read and replaced.
// Returns the new state as a double in (0, 1]: the digits scaled by 2^(13k-128) and added in order
// of increasing k, each addition rounded. Draws one uniform.
double RND128(int& N0, int& N1, int& N2, int& N3, int& N4, int& N5, int& N6, int& N7, int& N8,
              int& N9);

}  // namespace rsmc
