// Model files of the general form: read into a linear model, refused with their line and key,
// printed so that they read back bit for bit, and run with the system's bytes when they state the
// system's model.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "input/model_file.h"
#include "model/linear_model.h"

#include "test_support.h"

namespace rsmc::test {
namespace {

namespace fs = std::filesystem;

// Every field of A and B the same bits: the values, signs of zeros included, and what lies beyond
// the model's sizes.
bool same_model(const LinearModel& a, const LinearModel& b) {
  const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  if (a.n != b.n || a.K != b.K || a.r != b.r || !same(a.component_name, b.component_name) ||
      !same(a.structure_name, b.structure_name) || !same(a.p0, b.p0) || !same(a.m0, b.m0) || !same(a.sd0, b.sd0) ||
      !same(a.R0, b.R0))
    return false;
  for (int k = 0; k < kMostStructures; ++k) {
    const Dynamics &x = a.in[k], &y = b.in[k];
    if (!same(x.A, y.A) || !same(x.G, y.G) || x.terms != y.terms || !same(x.factor, y.factor)) return false;
    for (int q = 0; q < kMostTerms; ++q)
      if (x.term[q].shape != y.term[q].shape || !same(x.term[q].rate, y.term[q].rate) || !same(x.term[q].c, y.term[q].c))
        return false;
    for (int j = 0; j < kMostStructures; ++j) {
      const Law &l = a.law[k][j], &m = b.law[k][j];
      if (!same(l.c, m.c) || !same(l.a, m.a) || !same(l.d, m.d) || !same(l.bound, m.bound)) return false;
    }
  }
  return true;
}

bool same_densities(const DensityChoice& a, const DensityChoice& b) {
  return a.count == b.count && std::memcmp(a.component, b.component, sizeof a.component) == 0 &&
         std::memcmp(&a.lo, &b.lo, sizeof a.lo) == 0 && std::memcmp(&a.hi, &b.hi, sizeof a.hi) == 0 &&
         a.cells == b.cells && a.instants == b.instants && std::memcmp(a.at, b.at, sizeof a.at) == 0;
}

ModelFile read_text(const TempDir& dir, const std::string& text, double horizon = 1.0, double step = 0.01) {
  write_file(dir / "m.toml", text);
  return read_model_file((dir / "m.toml").string(), horizon, step);
}

// A general model using every key: names to quote, two noises, a covariance, a structure that
// differs in every field, forcing of each shape, a growing law, negative zeros.
constexpr const char* kEveryKey = R"(components = ["x", "v", "w.1"]
structures = ["on", "off+", "3"]
noises = 2
[initial]
probabilities = [0.25, 0.0, 0.75]
mean = [0.5, -0.0, 1e-300]
covariance = [[1.0, 0.2, 0.0], [0.2, 0.5, 0.0], [0.0, 0.0, 0.0]]
[dynamics]
drift = [[0.0, 1.0, 0.0], [-1.0, -0.2, 0.1], [0.0, 0.0, -3.0]]
noise = [[0.0, 0.0], [0.1, -0.0], [0.0, 0.3]]
forcing = [ { phi = "cos", omega = 2.0, c = [0.0, 1.0, 0.0] },
            { phi = "exp", d = -0.5, c = [0.0, 0.0, 1.0] },
            { phi = "1", c = [0.25, 0.0, 0.0] } ]
[dynamics."off+"]
drift = [[0.0, 1.0, 0.0], [-4.0, 0.0, 0.0], [0.0, 0.0, 0.0]]
noise = [[0.0, 0.0], [0.0, 0.0], [0.0, 0.0]]
forcing = [ { phi = "sin", omega = 0.1, c = [1.0, 1.0, 1.0] } ]
factor = -0.0
[dynamics.3]
forcing = []
noise = [[0.0, 0.0], [0.1, 0.0], [0.0, 0.3]]
[[switch]]
from = "on"
to = "off+"
c = 0.1
a = 0.2
d = -2.0
[[switch]]
from = 3
to = 1
c = 1.5
bound = 2.0
[[switch]]
from = 2
to = 3
a = 0.0
d = 4.0
[densities]
components = ["w.1", 1]
window = [-2.0, 3.0]
cells = 7
instants = [0.0, 0.3, 1.0]
)";

// Printed and read again, a model is the same bits, and so is its print: the system's, one in the
// system's keys, and one of every key; so are the densities.
TEST(ModelFile, APrintedModelReadsBackBitForBit) {
  TempDir dir;
  const LinearModel system = linear_of(Model{});
  const ModelFile printed = read_text(dir, model_toml(system, ""));
  EXPECT_TRUE(same_model(printed.linear, system));
  EXPECT_TRUE(same_densities(printed.densities, default_densities(system, 1.0, 0.01)));
  ASSERT_TRUE(system_form(printed.linear).has_value());

  for (const char* text : {"initial_structure = 2\nnoise = [0.2, -0.0]\nlaw = []\n", kEveryKey}) {
    SCOPED_TRACE(text);
    const ModelFile first = read_text(dir, text);
    const std::string print = model_toml(first.linear, "") + "\n" + densities_toml(first.linear, first.densities, "densities");
    const ModelFile again = read_text(dir, print);
    EXPECT_TRUE(same_model(again.linear, first.linear)) << print;
    EXPECT_TRUE(same_densities(again.densities, first.densities)) << print;
    EXPECT_EQ(model_toml(again.linear, ""), model_toml(first.linear, ""));
  }
  // Without a law the print says so: read back, it has none, not the system's.
  const ModelFile none = read_text(dir, "law = []\n");
  EXPECT_THAT(model_toml(none.linear, ""), testing::HasSubstr("\nswitch = []"));
  EXPECT_EQ(system_form(read_text(dir, model_toml(none.linear, "")).linear)->law_count, 0);
}

// What the general form states, as the linear model holds it: the covariance split, the defaults,
// the structures' own fields over [dynamics], laws by name or number with their bounds.
TEST(ModelFile, TheGeneralFormFillsTheLinearModel) {
  TempDir dir;
  const ModelFile f = read_text(dir, kEveryKey);
  const LinearModel& m = f.linear;
  EXPECT_EQ(m.n, 3);
  EXPECT_EQ(m.K, 3);
  EXPECT_EQ(m.r, 2);
  EXPECT_STREQ(m.structure_name[1], "off+");
  EXPECT_EQ(m.sd0[1], std::sqrt(0.5));
  EXPECT_EQ(m.sd0[2], 0.0);
  EXPECT_EQ(m.R0[0][1], 0.2 / std::sqrt(0.5));
  EXPECT_EQ(m.R0[2][2], 1.0);
  EXPECT_EQ(m.R0[0][2], 0.0);  // a component of variance 0 is uncorrelated
  EXPECT_EQ(m.of(1).factor, 1.0);
  EXPECT_EQ(m.of(3).A[2][2], -3.0);  // inherited
  EXPECT_EQ(m.of(3).terms, 0);
  EXPECT_EQ(m.of(2).A[1][0], -4.0);
  EXPECT_TRUE(std::signbit(m.of(2).factor));
  EXPECT_EQ(m.of(1).term[1].shape, Shape::exp);
  EXPECT_EQ(m.of(1).term[1].rate, -0.5);
  // 0.1 + 0.2·exp(2t) is largest at the horizon; 1.5 is under its given bound; a law that is 0
  // throughout is no switch.
  EXPECT_EQ(m.switch_law(1, 2).bound, 0.1 + 0.2 * scalar::exp(2.0));
  EXPECT_EQ(m.switch_law(3, 1).bound, 2.0);
  EXPECT_EQ(m.switch_law(2, 3).bound, 0.0);
  EXPECT_EQ(m.switch_law(2, 3).d, 0.0);
  EXPECT_FALSE(system_form(m).has_value());
  EXPECT_EQ(f.densities.count, 2);
  EXPECT_EQ(f.densities.component[0], 3);
  EXPECT_EQ(f.densities.component[1], 1);
  EXPECT_EQ(f.densities.instants, 3);

  // Left out: one noise, probabilities [1, 0], means 0, standard deviations 1, no dynamics, no
  // switching; the densities of every component at ((i·NSTEP) div 5)·step, here 7 steps of 0.1.
  const ModelFile least = read_text(dir, "components = 2\nstructures = 2\n", 0.7, 0.1);
  LinearModel want;
  want.n = 2, want.K = 2, want.r = 1;
  std::strcpy(want.component_name[0], "y1");
  std::strcpy(want.component_name[1], "y2");
  std::strcpy(want.structure_name[0], "1");
  std::strcpy(want.structure_name[1], "2");
  want.p0[0] = 1.0;
  want.sd0[0] = want.sd0[1] = want.R0[0][0] = want.R0[1][1] = 1.0;
  EXPECT_TRUE(same_model(least.linear, want));
  EXPECT_EQ(least.densities.count, 2);
  EXPECT_EQ(least.densities.instants, 6);
  const int steps[6] = {0, 1, 2, 4, 5, 7};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(least.densities.at[i], steps[i] * 0.1) << i;
}

// Each fault of a general file is named with its line and key, status 2, nothing written.
TEST(ModelFile, EveryFaultOfTheGeneralFormIsNamedWithItsLineAndKey) {
  const std::string two = "components = [\"x\", \"v\"]\nstructures = [\"on\", \"off\"]\n";  // lines 1, 2
  struct Case {
    std::string file;
    const char* err;  // after "rsmc: m.toml:"
  };
  const Case cases[] = {
      {"components = 9\nstructures = 1\n", "1: components: not a number 1..8"},
      {"components = []\nstructures = 1\n", "1: components: not an array of 1..8 names, nor their number"},
      {"structures = 1\ncomponents = [\"x\", \"x\"]\n", "2: components: the name x twice"},
      {"components = [\"a b\"]\nstructures = 1\n", "1: components: not a name of 1 to 31 letters, digits, _ - . +"},
      {"components = [\"" + std::string(32, 'a') + "\"]\nstructures = 1\n",
       "1: components: not a name of 1 to 31 letters, digits, _ - . +"},
      {"components = 1\nstructures = [\"\"]\n", "2: structures: not a name of 1 to 31 letters, digits, _ - . +"},
      {"\nstructures = 2\n", "1: components: missing: a model of the general form names its components or their number"},
      {two + "noises = 3\n", "3: noises: not a number of noises 1..2 (the components)"},
      {two + "speed = 1\n", "3: speed: unknown key"},
      {two + "noise = [0.1, 0.1]\n", "3: noise: a key of the system's form in a model file of the general form"},
      {"noise = [0.1, 0.1]\n[dynamics]\nfactor = 1.0\n", "2: dynamics: a key of the general form in a model file of the system's form"},
      {two + "[initial]\nprobabilities = [0.5, 0.4]\n", "4: initial.probabilities: sums to 0.9, not 1"},
      {two + "[initial]\nprobabilities = [1.5, -0.5]\n", "4: initial.probabilities: negative"},
      {two + "[initial]\nsd = [1.0]\n", "4: initial.sd: not an array of 2 numbers"},
      {two + "[initial]\nmean = [1.0, inf]\n", "4: initial.mean: not a finite number"},
      {two + "[initial]\nmedian = [1.0, 1.0]\n", "4: initial.median: unknown key"},
      {two + "[initial]\ncorrelation = [[1.0, 1.5], [1.5, 1.0]]\n", "4: initial.correlation: not positive semi-definite"},
      {two + "[initial]\ncorrelation = [[1.0, 0.5], [0.5, 2.0]]\n", "4: initial.correlation: a diagonal element is not 1"},
      {two + "[initial]\ncovariance = [[1.0, 0.5], [0.4, 1.0]]\n", "4: initial.covariance: not symmetric"},
      {two + "[initial]\ncovariance = [[1.0, 0.0], [0.0, -1.0]]\n", "4: initial.covariance: a negative variance"},
      {two + "[initial]\nsd = [1.0, 1.0]\ncovariance = [[1.0, 0.0], [0.0, 1.0]]\n",
       "5: initial.covariance: given with sd or correlation, which it states itself"},
      {two + "initial = 3\n", "3: initial: not a table"},
      {two + "[dynamics]\ndrift = [[0.0, 1.0]]\n", "4: dynamics.drift: not an array of 2 rows of 2 numbers"},
      {two + "[dynamics]\ndrift = [[0.0, 1.0],\n  [0.0]]\n", "5: dynamics.drift: not an array of 2 rows of 2 numbers"},
      {two + "[dynamics]\nnoise = [[0.0], [nan]]\n", "4: dynamics.noise: not a finite number"},
      {two + "[dynamics]\nnoise = [[0.0, 1.0], [0.0, 1.0]]\n", "4: dynamics.noise: not an array of 2 rows of 1 numbers"},
      {two + "[dynamics]\nforcing = [{ phi = \"tan\", c = [0.0, 1.0] }]\n",
       "4: dynamics.forcing.phi: not one of \"1\", \"cos\", \"sin\", \"exp\""},
      {two + "[dynamics]\nforcing = [{ phi = \"exp\", omega = 1.0, c = [0.0, 1.0] }]\n",
       "4: dynamics.forcing.omega: not a parameter of phi = \"exp\""},
      {two + "[dynamics]\nforcing = [{ phi = \"cos\", c = [0.0, 1.0] }]\n",
       "4: dynamics.forcing: a term of phi = \"cos\" needs omega"},
      {two + "[dynamics]\nforcing = [{ phi = \"1\" }]\n", "4: dynamics.forcing: a term needs phi and c"},
      {two + "[dynamics]\nforcing = [{ phi = \"1\", c = [1.0, 0.0], w = 2 }]\n", "4: dynamics.forcing.w: unknown key"},
      {two + "[dynamics]\nforcing = [" + [] {
         std::string terms;
         for (int q = 0; q < 9; ++q) terms += std::string(q ? ", " : "") + "{ phi = \"1\", c = [1.0, 0.0] }";
         return terms;
       }() + "]\n",
       "4: dynamics.forcing: more than 8 terms"},
      {two + "[dynamics]\nspeed = 1.0\n", "4: dynamics.speed: unknown key"},
      {two + "[dynamics.idle]\nfactor = 0.0\n", "3: dynamics.idle: no structure named idle"},
      {two + "[dynamics.3]\nfactor = 0.0\n", "3: dynamics.3: no structure named 3"},
      {two + "[dynamics.off]\nfactor = 0.0\n[dynamics.2]\nfactor = 1.0\n",
       "5: dynamics.2: a second table for structure off"},
      {two + "[dynamics.off]\nspeed = 0.0\n", "4: dynamics.off.speed: unknown key"},
      {two + "[[switch]]\nfrom = \"idle\"\nto = 1\n", "4: switch.from: no structure named idle"},
      {two + "[[switch]]\nfrom = 3\nto = 1\n", "4: switch.from: not a structure 1..2"},
      {two + "[[switch]]\nfrom = 1\n", "3: switch: a switch needs from and to"},
      {two + "[[switch]]\nfrom = \"on\"\nto = 1\n", "3: switch: a switch must lead to another structure"},
      {two + "[[switch]]\nfrom = 1\nto = 2\n[[switch]]\nfrom = \"on\"\nto = \"off\"\n",
       "6: switch: a second switch for the same pair"},
      {two + "[[switch]]\nfrom = 1\nto = 2\na = 0.5\nbound = 0.2\n",
       "3: switch: the law 0.0 + 0.5·exp(-0.0·t) exceeds its bound 0.2 on [0, 1.0]"},
      {two + "[[switch]]\nfrom = 1\nto = 2\na = 1.0\nd = -1000.0\n",
       "3: switch: the law 0.0 + 1.0·exp(1e+03·t) is not finite on [0, 1.0]"},
      {two + "[[switch]]\nfrom = 1\nto = 2\nc = -0.1\n", "6: switch.c: negative"},
      {two + "[[switch]]\nfrom = 1\nto = 2\nrate = 0.1\n", "6: switch.rate: unknown key"},
      {two + "switch = 1\n", "3: switch: not an array of tables [[switch]]"},
      {two + "[densities]\ninstants = [0.005]\n", "4: densities.instants: 0.005 is not a point of the grid of step 0.01"},
      {two + "[densities]\ninstants = [0.5, 0.5]\n", "4: densities.instants: not increasing"},
      {two + "[densities]\ninstants = [0.0, 2.0]\n", "4: densities.instants: 2.0 is beyond the horizon 1.0"},
      {two + "[densities]\ninstants = [-0.0, -0.01]\n", "4: densities.instants: negative"},
      {two + "[densities]\nwindow = [1.0, -1.0]\n", "4: densities.window: not [lo, hi] with lo < hi"},
      {two + "[densities]\ncells = 1001\n", "4: densities.cells: not a number of cells 1..1000"},
      {two + "[densities]\ncomponents = [\"z\"]\n", "4: densities.components: no component named z"},
      {two + "[densities]\ncomponents = [\"x\", 1]\n", "4: densities.components: the component x twice"},
      {two + "[densities]\nshape = 1\n", "4: densities.shape: unknown key"},
  };
  for (const Case& c : cases) expect_model_refused(c.file, c.err);
  // A general model that asks too much of a trajectory is refused as the system's is.
  TempDir run;
  write_file(run / "m.toml", two + "[[switch]]\nfrom = 1\nto = 2\nc = 1e300\n");
  const RunResult r = run_in(run.path(), kShortRun + " --model m.toml");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "rsmc: a trajectory would draw about 1e+300 switching candidates (the total bound 1e+300 out of "
                   "structure on times the horizon 1), more than the 1e+06 a run allows (see rsmc --help)\n");
}

// The system's model stated in the general form by hand, and a file in the system's keys beside
// its own print, give the bytes of the same runs; a model not of the system's form is general.
TEST(ModelFile, TheSystemsModelInAnyFormWritesTheSystemsBytes) {
  TempDir dir;
  write_file(dir / "general.toml", R"(components = 4
structures = 3
[initial]
mean = [-0.3, 0.1, -0.3, 0.01]
[dynamics]
drift = [[0, 1, 0, 0], [-1, 0, 0, 0], [0, 0, 0, 1], [0, 0, -1, 0]]
noise = [[0], [0.1], [0], [0.01]]
forcing = [{ phi = "cos", omega = 1, c = [0, 1.08169, 0, 1.08169] },
           { phi = "sin", omega = 1, c = [0, -2.50465, 0, -2.50465] }]
[dynamics.2]
factor = 0
[dynamics.3]
factor = -1
[[switch]]
from = 2
to = 1
a = 0.1
d = 3
[[switch]]
from = 1
to = 2
a = 0.2
d = 2
)");
  // The system's keys, laws in another order, and their print in the general form.
  write_file(dir / "keys.toml", "initial_structure = 2\nnoise = [0.2, 0.05]\n[[law]]\nfrom = 3\nto = 1\nrate = 0.5\namplitude = 0.5\n"
                                "[[law]]\nfrom = 2\nto = 3\nrate = 0.4\namplitude = 0.3\ndecay = 1.0\n");
  const RunResult printed = run_in(dir.path(), kShortRun + " --model keys.toml --print-model");
  ASSERT_EQ(printed.status, 0) << printed.err;
  write_file(dir / "keys-printed.toml", printed.out);
  EXPECT_EQ(run_in(dir.path(), kShortRun + " --model general.toml --print-model").out,
            run_in(dir.path(), kShortRun + " --print-model").out);

  struct Pair {
    std::string a, b;
  };
  for (const Pair& p : {Pair{"", " --model ../general.toml"}, Pair{" --model ../keys.toml", " --model ../keys-printed.toml"}}) {
    SCOPED_TRACE(p.b);
    fs::remove_all(dir / "a"), fs::remove_all(dir / "b");
    fs::create_directory(dir / "a"), fs::create_directory(dir / "b");
    ASSERT_EQ(run_in(dir / "a", kShortRun + " --output ." + p.a).status, 0);
    const RunResult r = run_in(dir / "b", kShortRun + p.b);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : kResultNames) EXPECT_SAME_BYTES(read_file(dir / "b" / name), read_file(dir / "a" / name)) << name;
    EXPECT_THAT(read_file(dir / "b" / "run.toml"), testing::HasSubstr("\ntables = false\n"));
  }

  // Damping makes a model general: its print names its densities, and reads back the same.
  std::string text = read_file(dir / "general.toml");
  write_file(dir / "damped.toml", text.replace(text.find("[-1, 0, 0, 0]"), 13, "[-1, -0.2, 0, 0]"));
  const RunResult damped = run_in(dir.path(), kShortRun + " --model damped.toml --print-model");
  ASSERT_EQ(damped.status, 0) << damped.err;
  EXPECT_THAT(damped.out, testing::HasSubstr("\n  [-1.0, -0.2, 0.0, 0.0],\n"));
  EXPECT_THAT(damped.out, testing::HasSubstr("\n[densities]\ncomponents = [\"y1\", \"y2\", \"y3\", \"y4\"]\nwindow = [-4.0, 4.0]\n"
                                             "cells = 100\ninstants = [0.0, 0.2, 0.4, 0.6, 0.8, 1.0]\n"));
  write_file(dir / "damped-printed.toml", damped.out);
  EXPECT_EQ(run_in(dir.path(), kShortRun + " --model damped-printed.toml --print-model").out, damped.out);

  // Run, it keeps its tables, and its record holds the model and the densities as printed.
  fs::create_directory(dir / "run");
  const RunResult run = run_in(dir / "run", kShortRun + " --model ../damped.toml");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string record = read_file(dir / "run" / "run.toml");
  EXPECT_THAT(record, testing::HasSubstr("\ntables = true\n"));
  EXPECT_THAT(record, testing::HasSubstr("\n[model.dynamics]  # structure 1, and the default of the others\n"));
  std::string in_record = damped.out;
  for (const char* table : {"[initial]", "[dynamics]", "[dynamics.2]", "[dynamics.3]", "[[switch]]", "[[switch]]", "[densities]"}) {
    const std::string t(table);
    const std::string prefixed = t[1] == '[' ? "[[model." + t.substr(2) : "[model." + t.substr(1);
    in_record.replace(in_record.find("\n" + t + (t[1] == '[' ? "  #" : "")) + 1, t.size(), prefixed);
  }
  EXPECT_THAT(record, testing::HasSubstr("\n[model]\n" + in_record));
  for (const char* name : {"moments.csv", "densities.csv"}) EXPECT_TRUE(fs::exists(dir / "run" / name)) << name;
}

}  // namespace
}  // namespace rsmc::test
