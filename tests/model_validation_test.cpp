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
// Tolerances. The seeds are fixed, so each check gives the same result every time. A run compares
// some 100-250 estimates at 4 times; the estimates at one time come from the same trajectories,
// and over all runs there are a few thousand comparisons of which a right program would put one
// beyond 4.5 standard errors with probability of about 2 %. Euler's bias is of first order in the
// step: on the step 0.001 the Euler recursion's moments of every model here, structure by
// structure without switching, differ from the exact ones by at most 1.1e-3 (the damped
// oscillator's x at t = 1), against standard errors of the moments of 2e-3 and more over 2·10^4
// trajectories, so it takes at most a tenth of the tolerance; CheckedBias holds every run to that.
// The step is split at the switching instants, which the thinning draws exactly, so the switching
// adds no bias of its own: the probabilities have none.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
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

// The run of the model TEXT under RULE by ENGINE, its moments.csv.
std::optional<Table> run(const std::string& text, const std::string& rule, const std::string& engine) {
  TempDir dir;
  write_file(dir / "m.toml", text);
  std::filesystem::create_directory(dir / "out");
  std::ostringstream command;
  command << RSMC_EXE << " --model m.toml --trajectories " << kTrajectories << " --step " << kStep << " --horizon "
          << kHorizon << " --switching " << rule << " --engine " << engine << " --output out";
  const RunResult r = run_in(dir.path(), command.str());
  EXPECT_EQ(r.status, 0) << command.str() << "\n" << r.err;
  if (r.status != 0 || !std::filesystem::exists(dir / "out" / "moments.csv")) {
    ADD_FAILURE() << "no moments.csv from " << command.str();
    return std::nullopt;
  }
  return parse(read_file(dir / "out" / "moments.csv"));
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
             bool probabilities_only, Worst& worst) {
  const int n = m.n;
  for (const double t : kTimes) {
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
  std::string text;
  LinearModel model;
};

std::vector<Subject> subjects() {
  std::vector<Subject> out;
  for (const char* example : {"damped-failure", "three-structures", "two-noises"}) {
    const std::string text = read_file(std::filesystem::path(RSMC_SOURCE_DIR) / "examples" / (std::string(example) + ".toml"));
    out.push_back({example, text, read_general(text, kHorizon)});
  }
  for (const std::uint64_t seed : {11u, 12u, 13u}) {
    const LinearModel m = random_model(seed);
    out.push_back({"random model " + std::to_string(seed), general_text(m), m});
  }
  return out;
}

class ModelValidation : public testing::TestWithParam<std::string> {};

TEST_P(ModelValidation, EveryEstimateAgreesWithTheOracle) {
  for (const Subject& s : subjects()) {
    SCOPED_TRACE(s.name);
    const LinearModel& m = s.model;
    const std::string engine = GetParam();
    const std::vector<oracle::Moments> ode = oracle::candidate_moments(m, kHorizon, kOracleSteps);
    const auto entry = oracle::entry_probabilities(m.K, m.p0, oracle::rates_of(m), kHorizon, kOracleSteps);

    if (const auto table = run(s.text, "candidate", engine)) {
      Worst w;
      compare(*table, m, [&](double t) { return ode[node_of(t)]; }, false, w);
      EXPECT_LE(w.z, kMostStandardErrors) << "candidate rule, " << w.compared << " compared, worst " << w.what;
      EXPECT_LE(euler_bias(*table, m), 0.1 * kMostStandardErrors) << "Euler's bias, in standard errors";
    }
    if (const auto table = run(s.text, "entry", engine)) {
      Worst w;
      compare(*table, m, [&](double t) {
        oracle::Moments M;
        for (int k = 0; k < m.K; ++k) M.of[k].p = entry[node_of(t)][k];
        return M;
      }, true, w);
      EXPECT_LE(w.z, kMostStandardErrors) << "entry rule, " << w.compared << " compared, worst " << w.what;
    }
    const LinearModel still = without_switches(m);
    if (const auto table = run(general_text(still), "entry", engine)) {
      Worst w;
      compare(*table, still, [&](double t) {
        oracle::Moments M;
        for (int k = 0; k < m.K; ++k) {
          const oracle::Gaussian g = oracle::without_switching(still, k + 1, t);
          oracle::Share& share = M.of[k];
          share.p = m.p0[k];
          for (int i = 0; i < m.n; ++i) {
            share.m[i] = share.p * g.mean[i];
            for (int j = 0; j < m.n; ++j) share.S[i][j] = share.p * (g.cov[i][j] + g.mean[i] * g.mean[j]);
          }
        }
        return M;
      }, false, w);
      EXPECT_LE(w.z, kMostStandardErrors) << "without switching, " << w.compared << " compared, worst " << w.what;
    }
  }
}

// The structures with two ways out of the three-structure example, thinned against bounds V (the
// laws' maxima over the horizon) and 3V: the same law, which the oracle gives, though other
// candidates are drawn.
TEST_P(ModelValidation, TwoWaysOutGiveTheirLawsWhateverTheBounds) {
  const std::string text = read_file(std::filesystem::path(RSMC_SOURCE_DIR) / "examples" / "three-structures.toml");
  const LinearModel m = read_general(text, kHorizon);
  LinearModel wide = m;
  for (auto& row : wide.law)
    for (Law& l : row) l.bound *= 3.0;
  for (const char* rule : {"entry", "candidate"}) {
    SCOPED_TRACE(rule);
    const auto P = std::string(rule) == "entry"
                       ? oracle::entry_probabilities(m.K, m.p0, oracle::rates_of(m), kHorizon, kOracleSteps)
                       : oracle::candidate_probabilities(m.K, m.p0, oracle::rates_of(m), kHorizon, kOracleSteps);
    const auto narrow_table = run(general_text(m), rule, GetParam());
    const auto wide_table = run(general_text(wide), rule, GetParam());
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
