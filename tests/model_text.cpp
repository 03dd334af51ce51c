/*
 * Reads general-form TOML into a LinearModel, writes a LinearModel back as such text, and draws
 * small models from a seed. The reader settles the sizes and names first, because the helpers
 * check vectors, matrices and structure references against them. It then lays down defaults and
 * lets the tables of the file overwrite them. The writer states fields in full and with enough
 * digits that the reader gets the same doubles, so a drawn model can be run from its text and
 * still serve as the oracle's model. What the helpers reject ends in fail, which throws.
 */
#include "model_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include <toml++/toml.h>

namespace rsmc::test {
namespace {

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error("model text: " + why); }

// Every key of T is one of KEYS, or a table where SUBTABLES (the structures' own dynamics).
void only(const toml::table& t, const std::set<std::string>& keys, const std::string& where, bool subtables = false) {
  // With subtables set, an entry passes by being a table, whatever its name, while a plain value
  // such as speed = 1 still throws.
  for (const auto& [key, value] : t)
    if (!keys.count(std::string(key.str())) && !(subtables && value.is_table()))
      fail("unknown key " + std::string(key.str()) + " in " + where);
}

// Integers convert too, so a file may write omega = 1; a string throws.
double number(const toml::node& n) {
  const std::optional<double> v = n.value<double>();
  if (!v) fail("not a number");
  return *v;
}

// The length is checked before anything is written, and entries of out from count on keep their
// values.
void numbers(const toml::node& n, double* out, int count) {
  const toml::array* a = n.as_array();
  if (!a || static_cast<int>(a->size()) != count) fail("a vector of the wrong length");
  for (int i = 0; i < count; ++i) out[i] = number(*a->get(i));
}

// Fills the top left rows × columns corner of the fixed-size array and leaves the rest alone; a
// noise matrix with r = 1 touches column 0 only.
void matrix(const toml::node& n, double (&out)[kMostComponents][kMostComponents], int rows, int columns) {
  const toml::array* a = n.as_array();
  if (!a || static_cast<int>(a->size()) != rows) fail("a matrix of the wrong shape");
  for (int i = 0; i < rows; ++i) numbers(*a->get(i), out[i], columns);
}

// The names of a list of names or of an integer count (then PREFIX and the number).
int names(const toml::node* n, char (*to)[kMostNameBytes], const char* prefix) {
  if (!n) fail("a size missing");
  // The is_integer test matters because value alone would also convert a float such as 2.0. A
  // count of 2 gives y1 and y2 with prefix "y", and 1 and 2 with an empty prefix.
  if (const auto count = n->value<std::int64_t>(); count && n->is_integer()) {
    for (int i = 0; i < *count; ++i) std::snprintf(to[i], kMostNameBytes, "%s%d", prefix, i + 1);
    return static_cast<int>(*count);
  }
  const toml::array* a = n->as_array();
  if (!a) fail("neither names nor a count");
  // An element that is not a string makes value() throw; snprintf cuts a name that does not fit
  // and always ends it with a zero byte.
  for (std::size_t i = 0; i < a->size(); ++i)
    std::snprintf(to[i], kMostNameBytes, "%s", a->get(i)->value<std::string>().value().c_str());
  return static_cast<int>(a->size());
}

// Returns a number counted from 1, so callers subtract 1 to index. K and the structure names must
// be filled before a name can be looked up.
int structure_of(const LinearModel& m, const toml::node& n) {
  if (n.is_integer()) return static_cast<int>(*n.value<std::int64_t>());
  const std::string name = n.value<std::string>().value();
  for (int k = 1; k <= m.K; ++k)
    if (name == m.structure_name[k - 1]) return k;
  fail("no structure " + name);
}

// Only the keys present are written and s keeps the rest, which is how a structure inherits from
// [dynamics] when s starts as a copy of it.
void dynamics(const toml::table& t, const LinearModel& m, Dynamics& s, const std::string& where, bool top = false) {
  only(t, {"drift", "noise", "forcing", "factor"}, where, top);
  if (const toml::node* n = t.get("drift")) matrix(*n, s.A, m.n, m.n);
  if (const toml::node* n = t.get("noise")) matrix(*n, s.G, m.n, m.r);
  if (const toml::node* n = t.get("factor")) s.factor = number(*n);
  if (const toml::node* n = t.get("forcing")) {
    const toml::array& terms = *n->as_array();
    // A forcing list replaces the inherited one as a whole: forcing = [] sets the count to 0 and
    // so drops every inherited term.
    s.terms = static_cast<int>(terms.size());
    for (int q = 0; q < s.terms; ++q) {
      const toml::table& term = *terms.get(q)->as_table();
      ForcingTerm& f = s.term[q];
      // The slot may hold an inherited term. The "1" branch sets neither shape nor rate, so
      // without this reset it would keep the old ones.
      f = ForcingTerm{};
      const std::string phi = term["phi"].value<std::string>().value();
      if (phi == "cos" || phi == "sin") {
        only(term, {"phi", "omega", "c"}, where + " forcing");
        f.shape = phi == "cos" ? Shape::cos : Shape::sin;
        f.rate = number(*term.get("omega"));
      } else if (phi == "exp") {
        only(term, {"phi", "d", "c"}, where + " forcing");
        f.shape = Shape::exp;
        f.rate = number(*term.get("d"));
      } else if (phi == "1") {
        only(term, {"phi", "c"}, where + " forcing");
      } else {
        fail("no shape " + phi);
      }
      numbers(*term.get("c"), f.c, m.n);
    }
  }
}

// Seventeen significant digits identify a double exactly. A whole number gets ".0" to stay a TOML
// float: 2 becomes 2.0, and -0 becomes -0.0, whose sign an integer would lose. The "n" in the
// search keeps the suffix off inf and nan.
std::string decimal(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", x);
  std::string s = text;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::string vector_text(const double* x, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + decimal(x[i]);
  return s + "]";
}

std::string matrix_text(const double (&x)[kMostComponents][kMostComponents], int rows, int columns) {
  std::string s = "[";
  for (int i = 0; i < rows; ++i) s += (i ? ", " : "") + vector_text(x[i], columns);
  return s + "]";
}

std::string names_text(const char (*names)[kMostNameBytes], int n) {
  std::string s = "[";
  // The separator is made a std::string first because two character pointers cannot be added.
  // Names go out unescaped, so they must hold no quote or backslash.
  for (int i = 0; i < n; ++i) s += std::string(i ? ", " : "") + "\"" + names[i] + "\"";
  return s + "]";
}

// Uniforms in [0, 1) from a 64-bit generator of fixed definition (the standard's distributions
// are the library's own).
struct Uniforms {
  std::uint64_t x;
  double next() {
    x += 0x9E3779B97F4A7C15ull;  // splitmix64
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly, so the result is a multiple of 2^-53 and at most 1 -
    // 2^-53, never 1.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }
  double in(double lo, double hi) { return lo + (hi - lo) * next(); }
  // As next() stays below 1, the result runs from 0 to n - 1: a draw of 0.7 with n = 3 gives 2.
  int below(int n) { return static_cast<int>(next() * n); }
};

}  // namespace

LinearModel read_general(const std::string& text, double horizon) {
  const toml::table doc = toml::parse(text);
  // The densities table is let through but not read, since nothing in the returned model comes
  // from it.
  only(doc, {"components", "structures", "noises", "initial", "dynamics", "switch", "densities"}, "the file");
  LinearModel m;
  m.n = names(doc.get("components"), m.component_name, "y");
  m.K = names(doc.get("structures"), m.structure_name, "");
  m.r = doc["noises"].value_or(1);
  // Defaults go in before [initial] is read, so a key left out keeps them: all probability on
  // structure 1, standard deviations 1, no correlation.
  m.p0[0] = 1.0;
  for (int i = 0; i < m.n; ++i) m.sd0[i] = 1.0, m.R0[i][i] = 1.0;
  if (const toml::table* t = doc["initial"].as_table()) {
    only(*t, {"probabilities", "mean", "sd", "correlation", "covariance"}, "[initial]");
    if (const toml::node* n = t->get("probabilities")) numbers(*n, m.p0, m.K);
    if (const toml::node* n = t->get("mean")) numbers(*n, m.m0, m.n);
    if (const toml::node* n = t->get("sd")) numbers(*n, m.sd0, m.n);
    if (const toml::node* n = t->get("correlation")) matrix(*n, m.R0, m.n, m.n);
    if (const toml::node* n = t->get("covariance")) {
      double C[kMostComponents][kMostComponents];
      matrix(*n, C, m.n, m.n);
      // All deviations come first, as each correlation needs two of them. Variances 1.0 and 0.5
      // with covariance 0.2 give a correlation of 0.2 / 0.7071, about 0.283; a zero variance gives
      // 0 rather than 0 / 0.
      for (int i = 0; i < m.n; ++i) m.sd0[i] = std::sqrt(C[i][i]);
      for (int i = 0; i < m.n; ++i)
        for (int j = 0; j < m.n; ++j)
          m.R0[i][j] = i == j ? 1.0 : m.sd0[i] > 0 && m.sd0[j] > 0 ? C[i][j] / (m.sd0[i] * m.sd0[j]) : 0.0;
    }
  }
  Dynamics common;
  const toml::table* d = doc["dynamics"].as_table();
  // This must be complete before the loop below, which copies common into each structure before
  // applying its own table.
  if (d) dynamics(*d, m, common, "[dynamics]", true);
  for (int k = 1; k <= m.K; ++k) {
    m.in[k - 1] = common;
    if (!d) continue;
    // A table under the structure's name wins over one under its number, so for structures "on"
    // and "off" [dynamics.2] is used only when [dynamics.off] is absent.
    const toml::table* own = (*d)[m.structure_name[k - 1]].as_table();
    if (!own) own = (*d)[std::to_string(k)].as_table();
    if (own) dynamics(*own, m, m.in[k - 1], "[dynamics." + std::string(m.structure_name[k - 1]) + "]");
  }
  if (const toml::array* switches = doc["switch"].as_array())
    for (const toml::node& node : *switches) {
      const toml::table& s = *node.as_table();
      only(s, {"from", "to", "c", "a", "d", "bound"}, "[[switch]]");
      Law& law = m.law[structure_of(m, *s.get("from")) - 1][structure_of(m, *s.get("to")) - 1];
      law.c = s["c"].value_or(0.0);
      law.a = s["a"].value_or(0.0);
      law.d = s["d"].value_or(0.0);
      // The maximum depends on c, a and d, so they are set first. With c = 0.1, a = 0.2, d = -2
      // and horizon 1 it is 0.1 + 0.2·exp(2), about 1.578.
      law.bound = s.get("bound") ? number(*s.get("bound")) : law.most(horizon);
    }
  return m;
}

std::string general_text(const LinearModel& m) {
  std::string s = "components = " + names_text(m.component_name, m.n) + "\n";
  s += "structures = " + names_text(m.structure_name, m.K) + "\n";
  s += "noises = " + std::to_string(m.r) + "\n\n[initial]\n";
  s += "probabilities = " + vector_text(m.p0, m.K) + "\n";
  s += "mean = " + vector_text(m.m0, m.n) + "\n";
  s += "sd = " + vector_text(m.sd0, m.n) + "\n";
  s += "correlation = " + matrix_text(m.R0, m.n, m.n) + "\n";
  for (int k = 1; k <= m.K; ++k) {
    const Dynamics& d = m.of(k);
    s += k == 1 ? std::string("\n[dynamics]\n") : std::string("\n[dynamics.") + m.structure_name[k - 1] + "]\n";
    s += "drift = " + matrix_text(d.A, m.n, m.n) + "\n";
    s += "noise = " + matrix_text(d.G, m.n, m.r) + "\n";
    s += "factor = " + decimal(d.factor) + "\n";
    // Written even when there are no terms: a structure after the first would otherwise inherit
    // the forcing of [dynamics] on reading.
    s += "forcing = [";
    for (int q = 0; q < d.terms; ++q) {
      const ForcingTerm& f = d.term[q];
      s += q ? ", " : "";
      // Each case leaves its brace open; the coefficients and the closing brace are added after
      // the switch.
      switch (f.shape) {
        case Shape::cos: s += "{ phi = \"cos\", omega = " + decimal(f.rate); break;
        case Shape::sin: s += "{ phi = \"sin\", omega = " + decimal(f.rate); break;
        case Shape::exp: s += "{ phi = \"exp\", d = " + decimal(f.rate); break;
        case Shape::one: s += "{ phi = \"1\""; break;
      }
      s += ", c = " + vector_text(f.c, m.n) + " }";
    }
    s += "]\n";
  }
  for (int k = 1; k <= m.K; ++k)
    for (int j = 1; j <= m.K; ++j) {
      const Law& l = m.switch_law(k, j);
      // A pair left out reads back as a default Law, so a bound of 0 stands for no switch here.
      if (k == j || l.bound == 0.0) continue;
      // The bound is written out so that one wider than the law's maximum survives reading instead
      // of being recomputed.
      s += "\n[[switch]]\nfrom = \"" + std::string(m.structure_name[k - 1]) + "\"\nto = \"" + m.structure_name[j - 1] +
           "\"\nc = " + decimal(l.c) + "\na = " + decimal(l.a) + "\nd = " + decimal(l.d) + "\nbound = " +
           decimal(l.bound) + "\n";
    }
  return s;
}

// The order of the draws is part of the result: adding, dropping or moving one changes every later
// value for the same seed.
LinearModel random_model(std::uint64_t seed) {
  Uniforms u{seed};
  LinearModel m;
  m.n = 1 + u.below(3);
  m.K = 2 + u.below(2);
  // Never more noises than components: with one component, below(1) is 0 and r is 1.
  m.r = 1 + u.below(std::min(m.n, 2));
  for (int i = 0; i < m.n; ++i) std::snprintf(m.component_name[i], kMostNameBytes, "c%d", i + 1);
  for (int k = 0; k < m.K; ++k) std::snprintf(m.structure_name[k], kMostNameBytes, "s%d", k + 1);
  for (int k = 0; k < m.K; ++k) {
    Dynamics& s = m.in[k];
    for (int i = 0; i < m.n; ++i) {
      for (int j = 0; j < m.n; ++j) s.A[i][j] = u.in(-1.0, 1.0) - (i == j ? 0.5 : 0.0);
      for (int q = 0; q < m.r; ++q) s.G[i][q] = u.in(0.0, 0.5);
    }
    s.terms = 1 + u.below(2);
    for (int q = 0; q < s.terms; ++q) {
      ForcingTerm& f = s.term[q];
      f.shape = static_cast<Shape>(u.below(4));
      // The constant shape has no rate in the text, so 0 is what reads back; it also takes no
      // draw.
      f.rate = f.shape == Shape::one ? 0.0 : u.in(0.5, 2.0);
      for (int i = 0; i < m.n; ++i) f.c[i] = u.in(-1.0, 1.0);
    }
    s.factor = u.in(-1.0, 1.0);
  }
  double total = 0.0;
  for (int k = 0; k < m.K; ++k) total += m.p0[k] = u.in(0.1, 1.0);
  for (int k = 0; k < m.K - 1; ++k) m.p0[k] /= total;
  // The last probability is what the others leave, so the sum is 1 up to rounding: weights 0.4,
  // 0.6 and 1.0 become 0.2, 0.3 and 0.5.
  m.p0[m.K - 1] = 1.0;
  for (int k = 0; k < m.K - 1; ++k) m.p0[m.K - 1] -= m.p0[k];
  // Correlations from C = B·Bᵀ with B random, positive definite.
  double B[kMostComponents][kMostComponents] = {};
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j < m.n; ++j) B[i][j] = (i == j ? 1.0 : 0.0) + u.in(-0.5, 0.5);
  double C[kMostComponents][kMostComponents] = {};
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j < m.n; ++j)
      for (int q = 0; q < m.n; ++q) C[i][j] += B[i][q] * B[j][q];
  for (int i = 0; i < m.n; ++i) {
    m.m0[i] = u.in(-1.0, 1.0);
    m.sd0[i] = u.in(0.2, 1.0);
    // Scaling by both diagonal elements turns C into correlations: C[i][j] = 1 with diagonal
    // elements 1 and 4 gives 0.5. The diagonal is set to 1 outright to keep rounding out of it.
    for (int j = 0; j < m.n; ++j) m.R0[i][j] = i == j ? 1.0 : C[i][j] / std::sqrt(C[i][i] * C[j][j]);
  }
  for (int k = 0; k < m.K; ++k)
    for (int j = 0; j < m.K; ++j) {
      // The diagonal is tested first and takes no draw; each other pair is skipped with
      // probability 0.4, so a model may have no switch at all.
      if (k == j || u.next() < 0.4) continue;
      Law& l = m.law[k][j];
      l.c = u.in(0.0, 0.6);
      l.a = u.in(0.0, 0.8);
      l.d = u.in(-1.0, 2.0);
      // Holds for a horizon up to 1 only: with d negative the law grows, reaching c + a·exp(-d) at
      // time 1, and would pass this bound later.
      l.bound = l.most(1.0);
    }
  return m;
}

}  // namespace rsmc::test
