/*
 * Writes a linear model and a choice of densities as TOML text in the general form. Numbers pass
 * through toml_float, and the toml_ helpers build arrays, keys and forcing terms from it.
 * model_toml writes the first structure's dynamics whole, then uses same_rows, same_terms and
 * same_bits to find what each further structure has to state. The order of the pieces matters,
 * since a TOML key belongs to the last table header above it: plain keys come before the first
 * sub-table.
 */
#include "input/model_file.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace rsmc {

std::string toml_float(double x) {
  char text[40];
  // Seventeen significant digits identify a finite double, so the loop ends with a faithful text
  // at the latest there; 0.1 stops at one digit. A NaN equals nothing, itself included, and runs
  // through to the end.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, x);
    double back;
    if (std::sscanf(text, "%lf", &back) == 1 && back == x) break;
  }
  std::string s = text;
  // The letters e and n keep "1e+20", "inf" and "nan" from getting a suffix; 1.0 is printed as "1"
  // and becomes "1.0".
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

namespace {

std::string toml_floats(const double* x, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ", ";
    s += toml_float(x[i]);
  }
  return s + "]";
}

// NAME as a TOML key: bare when it may be, quoted otherwise (a name holds no quote or backslash).
std::string toml_key(const char* name) {
  // A dot in a bare key would split it into two keys, so a name with a dot or a space is quoted.
  const std::string_view s(name);
  return s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == std::string_view::npos
             ? std::string(s)
             : "\"" + std::string(s) + "\"";
}

std::string toml_names(const char (*names)[kMostNameBytes], int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) s += (i > 0 ? ", \"" : "\"") + std::string(names[i]) + "\"";
  return s + "]";
}

// The matrices have a fixed width of kMostComponents; ROWS and COLS cut out the part in use, n by
// n for a drift and n by r for a noise.
std::string toml_rows(const double (&M)[kMostComponents][kMostComponents], int rows, int cols) {
  std::string s = "[\n";
  for (int i = 0; i < rows; ++i) s += "  " + toml_floats(M[i], cols) + (i + 1 < rows ? ",\n" : "\n");
  return s + "]";
}

std::string toml_terms(const Dynamics& d, int n) {
  // An empty list is still written out, as it lets a structure without forcing override terms of
  // the first structure.
  if (d.terms == 0) return "[]";
  std::string s = "[\n";
  for (int q = 0; q < d.terms; ++q) {
    const ForcingTerm& t = d.term[q];
    s += "  { phi = ";
    switch (t.shape) {
      // A constant term has no rate, so no rate key is written for it.
      case Shape::one: s += "\"1\""; break;
      case Shape::cos: s += "\"cos\", omega = " + toml_float(t.rate); break;
      case Shape::sin: s += "\"sin\", omega = " + toml_float(t.rate); break;
      case Shape::exp: s += "\"exp\", d = " + toml_float(t.rate); break;
    }
    s += ", c = " + toml_floats(t.c, n) + (q + 1 < d.terms ? " },\n" : " }\n");
  }
  return s + "]";
}

bool same_rows(const double (&a)[kMostComponents][kMostComponents], const double (&b)[kMostComponents][kMostComponents],
               int rows, int cols) {
  // Bits are compared because == takes 0.0 and -0.0 as equal, and a difference in sign would then
  // be lost on reading back.
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      if (!same_bits(a[i][j], b[i][j])) return false;
  return true;
}

bool same_terms(const Dynamics& a, const Dynamics& b, int n) {
  if (a.terms != b.terms) return false;
  // Terms are compared by position; the same terms in another order count as different and are
  // written again.
  for (int q = 0; q < a.terms; ++q) {
    if (a.term[q].shape != b.term[q].shape || !same_bits(a.term[q].rate, b.term[q].rate)) return false;
    for (int i = 0; i < n; ++i)
      if (!same_bits(a.term[q].c[i], b.term[q].c[i])) return false;
  }
  return true;
}

}  // namespace

std::string model_toml(const LinearModel& m, const std::string& prefix) {
  // With the prefix "model" the headers become [model.initial] and so on; without one, [initial].
  const std::string in = prefix.empty() ? "" : prefix + ".";
  std::string s = prefix.empty() ? "" : "[" + prefix + "]\n";
  s += "components = " + toml_names(m.component_name, m.n) + "\n";
  s += "structures = " + toml_names(m.structure_name, m.K) + "\n";
  s += "noises = " + std::to_string(m.r) + "\n";
  // This has to agree with the test that skips laws further down: TOML forbids switch = [] and
  // [[switch]] in one table.
  bool switching = false;
  for (int k = 0; k < m.K; ++k)
    for (int j = 0; j < m.K; ++j) switching = switching || m.law[k][j].bound > 0.0;
  // Without a switch the key says so, though no [[switch]] means the same.
  if (!switching) s += "switch = []  # no switching\n";

  s += "\n[" + in + "initial]\n";
  s += "probabilities = " + toml_floats(m.p0, m.K) + "\n";
  s += "mean = " + toml_floats(m.m0, m.n) + "\n";
  s += "sd = " + toml_floats(m.sd0, m.n) + "\n";
  double identity[kMostComponents][kMostComponents] = {};
  for (int i = 0; i < m.n; ++i) identity[i][i] = 1.0;
  if (!same_rows(m.R0, identity, m.n, m.n)) s += "correlation = " + toml_rows(m.R0, m.n, m.n) + "\n";

  // Structure 1's dynamics are every structure's default; the others state what differs.
  const Dynamics& first = m.in[0];
  s += "\n[" + in + "dynamics]  # structure " + std::string(m.structure_name[0]) + ", and the default of the others\n";
  s += "drift = " + toml_rows(first.A, m.n, m.n) + "\n";
  s += "noise = " + toml_rows(first.G, m.n, m.r) + "\n";
  s += "forcing = " + toml_terms(first, m.n) + "\n";
  s += "factor = " + toml_float(first.factor) + "\n";
  // A structure equal to the first gets no table; one that differs in its factor alone gets a
  // table with that one key.
  for (int k = 1; k < m.K; ++k) {
    const Dynamics& d = m.in[k];
    std::string own;
    if (!same_rows(d.A, first.A, m.n, m.n)) own += "drift = " + toml_rows(d.A, m.n, m.n) + "\n";
    if (!same_rows(d.G, first.G, m.n, m.r)) own += "noise = " + toml_rows(d.G, m.n, m.r) + "\n";
    if (!same_terms(d, first, m.n)) own += "forcing = " + toml_terms(d, m.n) + "\n";
    if (!same_bits(d.factor, first.factor)) own += "factor = " + toml_float(d.factor) + "\n";
    if (!own.empty()) s += "\n[" + in + "dynamics." + toml_key(m.structure_name[k]) + "]\n" + own;
  }

  for (int k = 0; k < m.K; ++k)
    for (int j = 0; j < m.K; ++j) {
      const Law& l = m.law[k][j];
      if (!(l.bound > 0.0)) continue;
      s += "\n[[" + in + "switch]]  # c + a·exp(-d·t), candidates at the bound\n";
      // Structures count from 1 in the text and from 0 in the array.
      s += "from = " + std::to_string(k + 1) + "\nto = " + std::to_string(j + 1) + "\n";
      s += "c = " + toml_float(l.c) + "\na = " + toml_float(l.a) + "\nd = " + toml_float(l.d) + "\nbound = " +
           toml_float(l.bound) + "\n";
    }
  return s;
}

std::string densities_toml(const LinearModel& m, const DensityChoice& d, const std::string& table) {
  std::string s = "[" + table + "]\ncomponents = [";
  // Component numbers in the choice count from 1, hence the subtraction.
  for (int q = 0; q < d.count; ++q) s += (q > 0 ? ", \"" : "\"") + std::string(m.component_name[d.component[q] - 1]) + "\"";
  const double window[2] = {d.lo, d.hi};
  s += "]\nwindow = " + toml_floats(window, 2) + "\n";
  s += "cells = " + std::to_string(d.cells) + "\n";
  s += "instants = " + toml_floats(d.at, d.instants) + "\n";
  return s;
}

}  // namespace rsmc
