/*
 * Translates between the fixed four-component Model and the general LinearModel, and factorises
 * covariance matrices. linear_of writes a Model out as matrices, forcing terms and switching laws;
 * system_form goes the other way and gives nullopt unless the matrices have that very shape. Both
 * count structures from 1 while the arrays start at 0. psd_factor stands apart and works on a
 * plain matrix.
 */
#include "model/linear_model.h"

#include <cstdio>

namespace rsmc {
namespace {

// The name PREFIX followed by the number I.
void name(char (&to)[kMostNameBytes], const char* prefix, int i) { std::snprintf(to, sizeof to, "%s%d", prefix, i); }

// The drift of two undamped oscillators of frequency 1, (Y1, Y2) and (Y3, Y4).
bool is_oscillator_pair(int n, const double (&A)[kMostComponents][kMostComponents]) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double want = (i == 0 && j == 1) || (i == 2 && j == 3) ? 1.0 : (i == 1 && j == 0) || (i == 3 && j == 2) ? -1.0 : 0.0;
      if (A[i][j] != want) return false;
    }
  return true;
}

}  // namespace

LinearModel linear_of(const Model& model) {
  LinearModel m;
  m.n = 4;
  m.K = kStructures;
  m.r = 1;
  for (int i = 0; i < m.n; ++i) {
    name(m.component_name[i], "y", i + 1);
    m.m0[i] = model.initial_mean[i];
    m.sd0[i] = model.initial_sd[i];
    m.R0[i][i] = 1.0;
  }
  for (int k = 1; k <= m.K; ++k) {
    name(m.structure_name[k - 1], "", k);
    Dynamics& s = m.in[k - 1];
    // Y1' = Y2 and Y2' = −Y1, likewise for Y3 and Y4; is_oscillator_pair tests for exactly these
    // entries.
    s.A[0][1] = 1.0, s.A[1][0] = -1.0, s.A[2][3] = 1.0, s.A[3][2] = -1.0;
    // With r = 1 both velocities are driven by the same noise, in column 0.
    s.G[1][0] = model.noise2, s.G[3][0] = model.noise4;
    s.terms = 2;
    s.term[0].shape = Shape::cos, s.term[1].shape = Shape::sin;
    s.term[0].rate = s.term[1].rate = 1.0;
    s.term[0].c[1] = s.term[0].c[3] = model.forcing_cos;
    s.term[1].c[1] = s.term[1].c[3] = model.forcing_sin;
    s.factor = model.factor[k - 1];
  }
  m.p0[model.initial_structure - 1] = 1.0;
  for (int q = 0; q < model.law_count; ++q) {
    const SwitchingLaw& l = model.laws[q];
    // Of two laws with the same from and to, the later replaces the earlier.
    m.law[l.from - 1][l.to - 1] = Law{0.0, l.amplitude, l.decay, l.rate};
  }
  return m;
}

std::optional<Model> system_form(const LinearModel& m) {
  if (m.n != 4 || m.K != kStructures || m.r != 1) return std::nullopt;
  Model model;
  int initial = 0;
  for (int k = 1; k <= m.K; ++k) {
    if (m.p0[k - 1] == 1.0) initial = k;
    else if (m.p0[k - 1] != 0.0) return std::nullopt;
  }
  if (initial == 0) return std::nullopt;
  model.initial_structure = initial;
  for (int i = 0; i < m.n; ++i) {
    for (int j = 0; j < m.n; ++j)
      if (m.R0[i][j] != (i == j ? 1.0 : 0.0)) return std::nullopt;
    model.initial_mean[i] = m.m0[i];
    model.initial_sd[i] = m.sd0[i];
  }
  // The shared constants are taken from structure 1; the loop below holds every structure to them,
  // and only factor may differ.
  const Dynamics& first = m.in[0];
  model.noise2 = first.G[1][0];
  model.noise4 = first.G[3][0];
  model.forcing_cos = first.term[0].c[1];
  model.forcing_sin = first.term[1].c[1];
  for (int k = 1; k <= m.K; ++k) {
    const Dynamics& s = m.of(k);
    if (!is_oscillator_pair(m.n, s.A)) return std::nullopt;
    for (int i = 0; i < m.n; ++i) {
      const double want = i == 1 ? model.noise2 : i == 3 ? model.noise4 : 0.0;
      // −0.0 == 0.0, so the sign bit is compared as well: a match is then the same zero too.
      if (s.G[i][0] != want || std::signbit(s.G[i][0]) != std::signbit(want)) return std::nullopt;
    }
    if (s.terms != 2 || s.term[0].shape != Shape::cos || s.term[1].shape != Shape::sin || s.term[0].rate != 1.0 ||
        s.term[1].rate != 1.0)
      return std::nullopt;
    const double ab[2] = {model.forcing_cos, model.forcing_sin};
    for (int q = 0; q < 2; ++q)
      for (int i = 0; i < m.n; ++i) {
        const double want = i == 1 || i == 3 ? ab[q] : 0.0;
        if (s.term[q].c[i] != want || std::signbit(s.term[q].c[i]) != std::signbit(want)) return std::nullopt;
      }
    model.factor[k - 1] = s.factor;
  }
  model.law_count = 0;
  for (int k = 1; k <= m.K; ++k)
    for (int j = 1; j <= m.K; ++j) {
      const Law& l = m.switch_law(k, j);
      if (k == j || l.bound == 0.0) continue;
      // Written as !(d >= 0) so that a NaN decay is refused too.
      if (l.c != 0.0 || !(l.d >= 0.0)) return std::nullopt;
      // Laws come out ordered by from, then to, whatever order a Model given to linear_of had.
      model.laws[model.law_count++] = SwitchingLaw{k, j, l.bound, l.a, l.d};
    }
  return model;
}

// Cholesky by columns without pivoting, reading only C's diagonal and lower triangle. L must not
// be C, since it is cleared first; after false it is partly filled.
bool psd_factor(int n, const double (&C)[kMostComponents][kMostComponents],
                double (&L)[kMostComponents][kMostComponents]) {
  double scale = 0.0;
  for (int i = 0; i < n; ++i) scale = std::fmax(scale, std::fabs(C[i][i]));
  // Relative to the largest diagonal element: n = 4 and scale 1 give about 5.7e-14. A zero matrix
  // gives 0, and L = 0.
  const double tolerance = 64.0 * n * 2.220446049250313e-16 * scale;
  for (int i = 0; i < kMostComponents; ++i)
    for (int j = 0; j < kMostComponents; ++j) L[i][j] = 0.0;
  for (int j = 0; j < n; ++j) {
    double pivot = C[j][j];
    for (int q = 0; q < j; ++q) pivot -= L[j][q] * L[j][q];
    if (pivot < -tolerance) return false;
    // For C = [[1, 1], [1, 1]] the second pivot is 1 − 1 = 0 and its column stays 0; [[0, 1], [1,
    // 0]] fails below, as 1 exceeds the tolerance 0.
    if (pivot <= tolerance) {
      // A zero pivot: the rest of the column must vanish too, or C is not semi-definite.
      for (int i = j + 1; i < n; ++i) {
        double x = C[i][j];
        for (int q = 0; q < j; ++q) x -= L[i][q] * L[j][q];
        if (std::fabs(x) > tolerance) return false;
      }
      continue;
    }
    L[j][j] = std::sqrt(pivot);
    for (int i = j + 1; i < n; ++i) {
      double x = C[i][j];
      for (int q = 0; q < j; ++q) x -= L[i][q] * L[j][q];
      L[i][j] = x / L[j][j];
    }
  }
  return true;
}

}  // namespace rsmc
