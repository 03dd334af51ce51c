// General models end to end: the executable runs the worked examples and a few random small
// models under both engines and both switching rules, and every estimate in moments.csv at a few
// times is held to the oracle's value within 4.5 of its standard errors:
//   - candidate rule: the probabilities and every partial, conditional and cross moment against
//     the moments' ODEs;
//   - entry rule: the probabilities against the renewal equations; and, with the switches taken
//     out, every moment against the closed-form Gaussian law of each structure's dynamics;
//   - a structure with two ways out gives the laws' process whatever the bounds it is thinned
//     against: bounds V and 3V agree with the oracle and with each other.
// The oracle's models come from the tests' own reading of the files (model_text.h), not from the
// program's reader.
//
// Tolerances. The seeds are fixed, so each check gives the same result every time. The two
// engines' runs make some 4000 comparisons, the estimates at one time from the same trajectories;
// a right program would put one of them beyond 4.5 standard errors with a probability of about
// 3 % (were they independent; less, since they are not). The worst seen is 4.2, the rest below
// 3.1; a law's rate off by a tenth shows at 6-8. Euler's bias is of first order in the step: on
// the step 0.001 the Euler recursion's means and second moments of each structure's dynamics
// (without switching, at the compared times) differ from the exact ones by at most 0.39 standard
// errors of the run's estimates of the same moments (the two oscillators' v2², the stiffest
// here), 0.2 or less for the other models; twice that on the step 0.002. Every run is held to a
// tenth of the tolerance (euler_bias). The step is split at the switching instants, which the
// thinning draws exactly, so the switching adds no bias of its own: the probabilities have none.
// A run this short keeps its threads busy only part of the time, so the runs go side by side.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "model_text.h"
#include "oracle.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

constexpr int kTrajectories = 20000;
constexpr double kStep = 0.001;
constexpr double kHorizon = 1.0;
constexpr int kOracleSteps = 1000;  // the oracle's nodes n·T/1000, each compared time one of them
constexpr double kMostStandardErrors = 4.5;
constexpr double kTimes[] = {0.0, 0.25, 0.5, 1.0};
// Below so many trajectories in a slot the conditional moments' own standard errors are not yet
// reliable: they are compared where the slot holds more.
constexpr double kFewestInSlot = 100.0;

int node_of(double t) { return static_cast<int>(std::lround(t / kHorizon * kOracleSteps)); }

// moments.csv, its columns by name.
struct Table {
  std::map<std::string, std::size_t> column;
  std::map<std::pair<std::string, int>, std::vector<std::string>> row;  // by slot and oracle node

  std::optional<double> at(const std::string& slot, double t, const std::string& name) const {
    const auto r = row.find({slot, node_of(t)});
    const auto c = column.find(name);
    if (r == row.end()) ADD_FAILURE() << "no row for slot " << slot << " at t = " << t;
    if (c == column.end()) ADD_FAILURE() << "no column " << name;
    if (r == row.end() || c == column.end() || c->second >= r->second.size() || r->second[c->second].empty())
      return std::nullopt;
    return std::stod(r->second[c->second]);
  }
};

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, ',')) out.push_back(f);
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

Table parse(const std::string& csv) {
  Table table;
  std::stringstream in(csv);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> names = fields(line);
  for (std::size_t i = 0; i < names.size(); ++i) table.column[names[i]] = i;
  while (std::getline(in, line)) {
    std::vector<std::string> f = fields(line);
    const double t = std::stod(f.at(0));
    const int node = node_of(t);
    if (std::abs(t - node * kHorizon / kOracleSteps) < 1e-9) table.row[{f.at(1), node}] = std::move(f);
  }
  return table;
}

// One run of the executable: the model TEXT under RULE by ENGINE, on STEP by SCHEME.
struct Request {
  std::string text;
  std::string rule;
  std::string engine;
  double step = kStep;
  std::string scheme = "euler";
};

// The moments.csv of every request, the runs side by side on up to eight processes; a failed run
// fails the test, and gives nothing.
std::vector<std::optional<Table>> run_all(const std::vector<Request>& requests) {
  struct Outcome {
    std::string command;
    RunResult result;
    std::optional<std::string> csv;
  };
  std::vector<Outcome> outcomes(requests.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t q = next++; q < requests.size(); q = next++) {
      const Request& r = requests[q];
      TempDir dir;
      write_file(dir / "m.toml", r.text);
      std::filesystem::create_directory(dir / "out");
      std::ostringstream command;
      command << RSMC_EXE << " --model m.toml --trajectories " << kTrajectories << " --step " << r.step
              << " --horizon " << kHorizon << " --switching " << r.rule << " --engine " << r.engine
              << " --scheme " << r.scheme << " --tables --output out";
      outcomes[q].command = command.str();
      outcomes[q].result = run_in(dir.path(), command.str());
      if (std::filesystem::exists(dir / "out" / "moments.csv")) outcomes[q].csv = read_file(dir / "out" / "moments.csv");
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) workers.emplace_back(work);
  for (std::thread& w : workers) w.join();
  std::vector<std::optional<Table>> tables;
  for (const Outcome& o : outcomes) {
    EXPECT_EQ(o.result.status, 0) << o.command << "\n" << o.result.err;
    if (o.result.status == 0 && !o.csv) ADD_FAILURE() << "no moments.csv from " << o.command;
    tables.push_back(o.result.status == 0 && o.csv ? std::optional<Table>(parse(*o.csv)) : std::nullopt);
  }
  return tables;
}

// The worst of the comparisons of one run, in standard errors.
struct Worst {
  double z = 0.0;
  std::string what;
  int compared = 0;
  void see(std::optional<double> estimate, std::optional<double> se, double expected, const std::string& name) {
    if (!estimate || !se) {
      ADD_FAILURE() << name << ": no value in the table";
      return;
    }
    ++compared;
    // The floor: the oracle's own error and the rounding of the run's sums where the standard
    // error is 0 (a probability of 0 or 1).
    const double z = std::abs(*estimate - expected) / (*se + 1e-9 + 1e-12 * std::abs(expected));
    if (!(z <= this->z)) this->z = z, what = name + ": " + std::to_string(*estimate) + " against " + std::to_string(expected);
  }
};

// Every estimate of TABLE at kTimes against the shares that EXPECTED gives for each time; only
// the probabilities where PROBABILITIES_ONLY.
void compare(const Table& table, const LinearModel& m, const std::function<oracle::Moments(double)>& expected,
             bool probabilities_only, Worst& worst, const std::vector<double>& times = {std::begin(kTimes), std::end(kTimes)}) {
  const int n = m.n;
  for (const double t : times) {
    const oracle::Moments M = expected(t);
    oracle::Share all;
    for (int k = 0; k < m.K; ++k) {
      all.p += M.of[k].p;
      for (int i = 0; i < n; ++i) {
        all.m[i] += M.of[k].m[i];
        for (int j = 0; j < n; ++j) all.S[i][j] += M.of[k].S[i][j];
      }
    }
    for (int k = 0; k <= m.K; ++k) {
      const std::string slot = k < m.K ? m.structure_name[k] : "all";
      const oracle::Share& s = k < m.K ? M.of[k] : all;
      const std::string where = slot + " at t = " + std::to_string(t) + ": ";
      const auto see = [&](const std::string& name, double value) {
        worst.see(table.at(slot, t, name), table.at(slot, t, name + "_se"), value, where + name);
      };
      see("p", k < m.K ? s.p : 1.0);
      if (probabilities_only) continue;
      const std::optional<double> p = table.at(slot, t, "p");
      const bool conditional = p && *p * kTrajectories >= kFewestInSlot;
      for (int i = 0; i < n; ++i) {
        const std::string c = m.component_name[i];
        see(c + "_partial_mean", s.m[i]);
        see(c + "_partial_second", s.S[i][i]);
        if (!conditional) continue;
        const double mean = s.m[i] / s.p;
        see(c + "_mean", mean);
        see(c + "_variance", s.S[i][i] / s.p - mean * mean);
      }
      for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
          see(std::string(m.component_name[a]) + "_" + m.component_name[b] + "_partial_cross", s.S[a][b]);
    }
  }
}

// How far Euler's bias goes into the tolerance: the largest difference between the Euler
// recursion's moments on kStep and the exact ones over the structures of M (each alone, without
// switching), relative to the standard error of the same moment of the slot "all" in TABLE, over
// the compared times after 0 and every mean, second and cross moment.
double euler_bias(const Table& table, const LinearModel& m) {
  double most = 0.0;
  for (const double t : kTimes) {
    if (t == 0.0) continue;
    for (int i = 0; i < m.n; ++i)
      for (int j = i; j < m.n; ++j) {
        double mean = 0.0, second = 0.0;
        for (int k = 1; k <= m.K; ++k) {
          const oracle::Gaussian exact = oracle::without_switching(m, k, t);
          const oracle::Gaussian euler =
              oracle::euler_without_switching(m, k, static_cast<int>(std::lround(t / kStep)), kStep);
          mean = std::fmax(mean, std::abs(euler.mean[i] - exact.mean[i]));
          second = std::fmax(second, std::abs(euler.cov[i][j] + euler.mean[i] * euler.mean[j] - exact.cov[i][j] -
                                              exact.mean[i] * exact.mean[j]));
        }
        const std::string a = m.component_name[i], b = m.component_name[j];
        const auto se = table.at("all", t, i == j ? a + "_partial_second_se" : a + "_" + b + "_partial_cross_se");
        if (se) most = std::fmax(most, second / *se);
        if (i != j) continue;
        if (const auto mean_se = table.at("all", t, a + "_mean_se")) most = std::fmax(most, mean / *mean_se);
      }
  }
  return most;
}

LinearModel without_switches(LinearModel m) {
  for (auto& row : m.law)
    for (Law& l : row) l = Law{};
  return m;
}

struct Subject {
  std::string name;
  std::string label;  // the name in a test's
  std::string text;
  LinearModel model;
};

// The worked examples, their files and names in tests, and the seeds of the random models.
constexpr std::pair<const char*, const char*> kExamples[] = {
    {"damped-failure", "DampedFailure"}, {"three-structures", "ThreeStructures"}, {"two-noises", "TwoNoises"}};
constexpr std::uint64_t kSeeds[] = {11, 12, 13};
constexpr int kSubjects = static_cast<int>(std::size(kExamples) + std::size(kSeeds));

std::vector<Subject> subjects() {
  std::vector<Subject> out;
  for (const auto& [example, label] : kExamples) {
    const std::string text = read_file(std::filesystem::path(RSMC_SOURCE_DIR) / "examples" / (std::string(example) + ".toml"));
    out.push_back({example, label, text, read_general(text, kHorizon)});
  }
  for (const std::uint64_t seed : kSeeds) {
    const LinearModel m = random_model(seed);
    out.push_back({"random model " + std::to_string(seed), "RandomModel" + std::to_string(seed), general_text(m), m});
  }
  return out;
}

// The differences of two models, each named, within their sizes; empty for none.
std::string differences(const LinearModel& x, const LinearModel& y) {
  std::string out;
  const auto see = [&](bool same, const std::string& what) {
    if (!same) out += what + "; ";
  };
  see(x.n == y.n && x.K == y.K && x.r == y.r, "sizes");
  if (!out.empty()) return out;
  for (int i = 0; i < x.n; ++i) {
    see(std::string(x.component_name[i]) == y.component_name[i], "component name");
    see(x.m0[i] == y.m0[i] && x.sd0[i] == y.sd0[i], "initial mean or sd");
    for (int j = 0; j < x.n; ++j) see(x.R0[i][j] == y.R0[i][j], "initial correlation");
  }
  for (int k = 0; k < x.K; ++k) {
    see(std::string(x.structure_name[k]) == y.structure_name[k] && x.p0[k] == y.p0[k], "structure or its probability");
    const Dynamics &a = x.in[k], &b = y.in[k];
    see(a.factor == b.factor && a.terms == b.terms, "factor or terms");
    for (int i = 0; i < x.n; ++i) {
      for (int j = 0; j < x.n; ++j) see(a.A[i][j] == b.A[i][j], "drift");
      for (int q = 0; q < x.r; ++q) see(a.G[i][q] == b.G[i][q], "noise");
    }
    for (int q = 0; q < a.terms && q < b.terms; ++q) {
      see(a.term[q].shape == b.term[q].shape && a.term[q].rate == b.term[q].rate, "forcing shape or rate");
      for (int i = 0; i < x.n; ++i) see(a.term[q].c[i] == b.term[q].c[i], "forcing coefficient");
    }
    for (int j = 0; j < x.K; ++j) {
      const Law &l = x.law[k][j], &o = y.law[k][j];
      see(l.c == o.c && l.a == o.a && l.d == o.d && l.bound == o.bound, "law");
    }
  }
  return out;
}

// The tests' writer and reader agree, so that a model written for a run is the oracle's model.
TEST(ModelText, WhatIsWrittenReadsBackAsTheSameModel) {
  for (const Subject& s : subjects()) {
    EXPECT_EQ(differences(read_general(general_text(s.model), kHorizon), s.model), "") << s.name;
    EXPECT_EQ(differences(read_general(general_text(without_switches(s.model)), kHorizon), without_switches(s.model)), "")
        << s.name << ", without switches";
  }
}

// The moments of M without switching, each structure's share its initial probability.
oracle::Moments still_moments(const LinearModel& m, double t) {
  oracle::Moments M;
  for (int k = 0; k < m.K; ++k) {
    const oracle::Gaussian g = oracle::without_switching(m, k + 1, t);
    oracle::Share& share = M.of[k];
    share.p = m.p0[k];
    for (int i = 0; i < m.n; ++i) {
      share.m[i] = share.p * g.mean[i];
      for (int j = 0; j < m.n; ++j) share.S[i][j] = share.p * (g.cov[i][j] + g.mean[i] * g.mean[j]);
    }
  }
  return M;
}

// The structures' probabilities P at t as shares, their moments left out.
template <class Probabilities>
oracle::Moments probability_shares(const LinearModel& m, const Probabilities& P, double t) {
  oracle::Moments M;
  for (int k = 0; k < m.K; ++k) M.of[k].p = P[node_of(t)][k];
  return M;
}

// Each subject by each engine: its three runs side by side.
class EveryEstimate : public testing::TestWithParam<std::tuple<int, std::string>> {};

TEST_P(EveryEstimate, AgreesWithTheOracle) {
  const Subject s = subjects()[static_cast<std::size_t>(std::get<0>(GetParam()))];
  const std::string& engine = std::get<1>(GetParam());
  SCOPED_TRACE(s.name);
  const LinearModel& m = s.model;
  const std::vector<std::optional<Table>> tables = run_all(
      {{s.text, "candidate", engine}, {s.text, "entry", engine}, {general_text(without_switches(m)), "entry", engine}});
  const std::optional<Table>& candidate = tables[0];
  const std::optional<Table>& entry = tables[1];
  const std::optional<Table>& still = tables[2];
  if (candidate) {
    const std::vector<oracle::Moments> ode = oracle::candidate_moments(m, kHorizon, kOracleSteps);
    Worst w;
    compare(*candidate, m, [&](double t) { return ode[node_of(t)]; }, false, w);
    EXPECT_LE(w.z, kMostStandardErrors) << "candidate rule, " << w.compared << " compared, worst " << w.what;
    EXPECT_LE(euler_bias(*candidate, m), 0.1 * kMostStandardErrors) << "Euler's bias, in standard errors";
  }
  if (entry) {
    const auto P = oracle::entry_probabilities(m.K, m.p0, oracle::rates_of(m), kHorizon, kOracleSteps);
    Worst w;
    compare(*entry, m, [&](double t) { return probability_shares(m, P, t); }, true, w);
    EXPECT_LE(w.z, kMostStandardErrors) << "entry rule, " << w.compared << " compared, worst " << w.what;
  }
  if (still) {
    Worst w;
    compare(*still, m, [&](double t) { return still_moments(m, t); }, false, w);
    EXPECT_LE(w.z, kMostStandardErrors) << "without switching, " << w.compared << " compared, worst " << w.what;
  }
}

// The exact scheme has no step bias: on steps of 0.1, 0.01 and 0.001 alike every estimate agrees
// with the moments' ODEs of the candidate rule, the probabilities under the entry rule with the
// renewal solution and, without switching, every estimate with the closed-form Gaussian law,
// within 4.5 standard errors and with no allowance for the step; the system's own model among the
// subjects.
class ExactScheme : public testing::TestWithParam<std::tuple<int, std::string>> {};

TEST_P(ExactScheme, AgreesWithTheOracleOnEveryStep) {
  const int q = std::get<0>(GetParam());
  const Subject s = q < kSubjects ? subjects()[static_cast<std::size_t>(q)]
                                  : Subject{"the system's model", "SystemModel", general_text(linear_of(Model{})), linear_of(Model{})};
  const std::string& engine = std::get<1>(GetParam());
  SCOPED_TRACE(s.name);
  const LinearModel& m = s.model;
  const double steps[] = {0.1, 0.01, 0.001};
  std::vector<Request> requests;
  for (const double h : steps) requests.push_back({s.text, "candidate", engine, h, "exact"});
  requests.push_back({s.text, "entry", engine, 0.1, "exact"});
  requests.push_back({general_text(without_switches(m)), "entry", engine, 0.1, "exact"});
  const std::vector<std::optional<Table>> tables = run_all(requests);
  const std::vector<double> times = {0.0, 0.5, 1.0};  // grid points of every step
  const std::vector<oracle::Moments> ode = oracle::candidate_moments(m, kHorizon, kOracleSteps);
  for (std::size_t r = 0; r < std::size(steps); ++r) {
    if (!tables[r]) continue;
    Worst w;
    compare(*tables[r], m, [&](double t) { return ode[node_of(t)]; }, false, w, times);
    EXPECT_LE(w.z, kMostStandardErrors) << "candidate rule, step " << steps[r] << ", " << w.compared
                                        << " compared, worst " << w.what;
  }
  if (const std::optional<Table>& entry = tables[std::size(steps)]) {
    const auto P = oracle::entry_probabilities(m.K, m.p0, oracle::rates_of(m), kHorizon, kOracleSteps);
    Worst w;
    compare(*entry, m, [&](double t) { return probability_shares(m, P, t); }, true, w, times);
    EXPECT_LE(w.z, kMostStandardErrors) << "entry rule, " << w.compared << " compared, worst " << w.what;
  }
  if (tables.back()) {
    Worst w;
    compare(*tables.back(), m, [&](double t) { return still_moments(m, t); }, false, w, times);
    EXPECT_LE(w.z, kMostStandardErrors) << "without switching, " << w.compared << " compared, worst " << w.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Subjects, ExactScheme,
                         testing::Combine(testing::Range(0, kSubjects + 1), testing::Values("system", "fast")),
                         [](const testing::TestParamInfo<std::tuple<int, std::string>>& p) {
                           const int q = std::get<0>(p.param);
                           return (q < kSubjects ? subjects()[static_cast<std::size_t>(q)].label : std::string("SystemModel")) +
                                  "_" + std::get<1>(p.param);
                         });

INSTANTIATE_TEST_SUITE_P(Subjects, EveryEstimate,
                         testing::Combine(testing::Range(0, kSubjects), testing::Values("system", "fast")),
                         [](const testing::TestParamInfo<std::tuple<int, std::string>>& p) {
                           return subjects()[static_cast<std::size_t>(std::get<0>(p.param))].label + "_" +
                                  std::get<1>(p.param);
                         });

class ModelValidation : public testing::TestWithParam<std::string> {};

// The structures with two ways out of the three-structure example, thinned against bounds V (the
// laws' maxima over the horizon) and 3V: the same law, which the oracle gives, though other
// candidates are drawn.
TEST_P(ModelValidation, TwoWaysOutGiveTheirLawsWhateverTheBounds) {
  const std::string text = read_file(std::filesystem::path(RSMC_SOURCE_DIR) / "examples" / "three-structures.toml");
  const LinearModel m = read_general(text, kHorizon);
  LinearModel wide = m;
  for (auto& row : wide.law)
    for (Law& l : row) l.bound *= 3.0;
  const char* const rules[2] = {"entry", "candidate"};
  const std::vector<std::optional<Table>> tables =
      run_all({{general_text(m), rules[0], GetParam()}, {general_text(wide), rules[0], GetParam()},
               {general_text(m), rules[1], GetParam()}, {general_text(wide), rules[1], GetParam()}});
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(rules[r]);
    const auto P = r == 0 ? oracle::entry_probabilities(m.K, m.p0, oracle::rates_of(m), kHorizon, kOracleSteps)
                          : oracle::candidate_probabilities(m.K, m.p0, oracle::rates_of(m), kHorizon, kOracleSteps);
    const std::optional<Table>& narrow_table = tables[2 * r];
    const std::optional<Table>& wide_table = tables[2 * r + 1];
    if (!narrow_table || !wide_table) continue;
    Worst against_oracle, between;
    for (const double t : kTimes)
      for (int k = 0; k < m.K; ++k) {
        const std::string slot = m.structure_name[k];
        const std::string where = slot + " at t = " + std::to_string(t);
        against_oracle.see(narrow_table->at(slot, t, "p"), narrow_table->at(slot, t, "p_se"), P[node_of(t)][k], "bound V, " + where);
        against_oracle.see(wide_table->at(slot, t, "p"), wide_table->at(slot, t, "p_se"), P[node_of(t)][k], "bound 3V, " + where);
        const auto a = narrow_table->at(slot, t, "p"), b = wide_table->at(slot, t, "p");
        const auto sa = narrow_table->at(slot, t, "p_se"), sb = wide_table->at(slot, t, "p_se");
        if (a && b && sa && sb) between.see(*a - *b, std::hypot(*sa, *sb), 0.0, where);
      }
    EXPECT_LE(against_oracle.z, kMostStandardErrors) << against_oracle.what;
    EXPECT_LE(between.z, kMostStandardErrors) << between.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ModelValidation, testing::Values("system", "fast"),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace rsmc::test
