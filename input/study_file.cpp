/*
 * Expands a study file into its list of runs: every combination of the varied values, each with
 * command-line arguments and a model text. StudyReader first reads the options and the [[vary]]
 * tables, then read_study_file builds a model for each point and sets the varied doubles in it
 * through place. Bounds of varied switches are settled only after all points exist, because they
 * may depend on the whole set, and the texts are written after that. The quantities to collect
 * come last, as they are checked against names, grids and densities of the finished points. An
 * error goes to Reader::refuse, which does not return.
 */
#include "input/study_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <toml++/toml.h>

#include "base/diagnostics.h"
#include "input/model_file.h"
#include "model/linear_model.h"
#include "run/run_config.h"
#include "run/start_up.h"

namespace rsmc {
namespace {

// The shortest digits that read back as X.
std::string shortest(double x) {
  // A double's shortest form fits well within 32 characters. No terminating null is written, so
  // the string is built from the end pointer. Unlike toml_float, this writes 1.0 as "1".
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, x).ptr;
  return std::string(digits, end);
}

// The options of one run but its stream, each the system's unless the study says otherwise.
struct Options {
  std::int64_t trajectories = 1000000;
  double step = 0.01;
  double horizon = 1.0;
  std::string switching = "entry";
  std::string engine = "system";
  std::string scheme = "euler";
  // The default is also the largest size that option_value and the range check in vary accept.
  std::int64_t segment_size = kSegmentSize;
};

// A key added here also needs its branch in set_option, where an unmatched key sets the scheme,
// and in option_value, where an unmatched key is read as a positive number.
const char* const kOptionKeys[] = {"trajectories", "step", "horizon", "switching", "engine", "scheme", "segment_size"};

bool is_option(std::string_view key) {
  return std::find(std::begin(kOptionKeys), std::end(kOptionKeys), key) != std::end(kOptionKeys);
}

// An option that is neither whole nor text, step or horizon, is a positive real. For a model value
// the option name is empty and both tests are false.
bool whole_option(std::string_view key) { return key == "trajectories" || key == "segment_size"; }
bool text_option(std::string_view key) { return key == "switching" || key == "engine" || key == "scheme"; }

// One varied key: an option, or a value of the model at PATH; its values as numbers or words.
struct Vary {
  const toml::node* at = nullptr;
  const toml::node* values_at = nullptr;  // its values, or its range's start
  std::string name;               // study.csv's column
  std::string option;             // the option, or empty for a model value
  std::vector<std::string> path;  // the model value's path
  std::vector<double> numbers;
  std::vector<std::string> words;
  // One of the two lists is filled: words for a text option, numbers for other options and for
  // model values.
  std::size_t count() const { return option.empty() || !text_option(option) ? numbers.size() : words.size(); }
};

// What a model path names: the double it sets, and for a switch's field the pair and the field.
struct Place {
  // Points into the model given to place, so it is valid only as long as that model; null when the
  // path names nothing.
  double* value = nullptr;
  bool not_negative = false;
  int from = 0, to = 0;  // a switch's, from 1; 0 otherwise
  std::string field;     // c, a, d or bound of a switch
};

struct Reader {
  const std::string& path;

  // Being noreturn, it lets callers dereference a pointer or an optional right after the test that
  // would have refused it.
  [[noreturn]] void refuse(const toml::node& at, const std::string& key, const std::string& why) const {
    refuse_run(escaped(path) + ":" + std::to_string(at.source().begin.line) + ": " + escaped(key) + ": " + why);
  }

  double number(const toml::node& n, const std::string& key) const {
    // An integer is welcome too, so step = 1 reads as 1.0. The node's type is tested first, which
    // turns away strings and booleans.
    const std::optional<double> v = n.is_integer() || n.is_floating_point() ? n.value<double>() : std::nullopt;
    if (!v) refuse(n, key, "not a number");
    if (!std::isfinite(*v)) refuse(n, key, "not a finite number");
    return *v;
  }

  std::int64_t whole(const toml::node& n, const std::string& key, std::int64_t low, std::int64_t high) const {
    // The integer test comes first so that 2.0 is refused, which value<>() by itself would convert
    // to 2.
    const std::optional<std::int64_t> v = n.is_integer() ? n.value<std::int64_t>() : std::nullopt;
    if (!v) refuse(n, key, "not a whole number");
    if (*v < low || *v > high) refuse(n, key, std::to_string(*v) + " not in range " + std::to_string(low) + " to " + std::to_string(high));
    return *v;
  }

  std::string word(const toml::node& n, const std::string& key, std::initializer_list<std::string_view> allowed) const {
    const std::optional<std::string> v = n.is_string() ? n.value<std::string>() : std::nullopt;
    std::string list;
    for (const std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    if (!v || std::find(allowed.begin(), allowed.end(), *v) == allowed.end()) refuse(n, key, "not one of " + list);
    return *v;
  }

  // An empty array is refused like one that is too long, so callers have at least one element. The
  // elements' types are left to the caller.
  const toml::array& array(const toml::node& n, const std::string& key, std::size_t most) const {
    const toml::array* a = n.as_array();
    if (a == nullptr || a->empty() || a->size() > most) refuse(n, key, "not an array of 1.." + std::to_string(most) + " values");
    return *a;
  }

  // Looks at the keys of this one table; nested tables need a call of their own.
  void only(const toml::table& t, const std::string& prefix, std::initializer_list<std::string_view> known) const {
    for (auto&& [name, node] : t)
      if (std::find(known.begin(), known.end(), name.str()) == known.end())
        refuse(node, prefix + std::string(name.str()), "unknown key");
  }
};

// Component or structure I (from 1) of COUNT by its name, else by its number; 0 for none.
int named(const std::string& name, const char (&names)[kMostComponents][kMostNameBytes], int count) {
  // Names go before numbers: a component called "2" is found under that name wherever it stands,
  // and only if no name matches is the text read as a position.
  for (int i = 0; i < count; ++i)
    if (name == names[i]) return i + 1;
  // At most two characters, all digits, so std::stoi can neither throw nor overflow.
  if (name.empty() || name.size() > 2 || name.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int v = std::stoi(name);
  return v >= 1 && v <= count ? v : 0;
}

// The double of M that PATH names, in the general form's own words: ["initial", "mean" | "sd", C],
// ["dynamics", S, "factor"], ["dynamics", S, "drift", C, C2], ["dynamics", S, "noise", C, W],
// ["dynamics", S, "forcing", Q, "c", C], ["dynamics", S, "forcing", Q, "omega" | "d"],
// ["switch", FROM, TO, "c" | "a" | "d" | "bound"]; empty WHY when it names one.
Place place(LinearModel& m, const std::vector<std::string>& path, std::string& why) {
  // The three helpers below record a reason in WHY when they fail. The last two keep a reason
  // already there, so the first fault is the one reported. WHY has to be empty on entry, and a
  // null value on return comes with a reason.
  const auto size = [&](std::size_t n) {
    if (path.size() != n) why = "a path of " + std::to_string(n) + " parts here";
    return path.size() == n;
  };
  const auto component = [&](const std::string& s) {
    const int i = named(s, m.component_name, m.n);
    if (i == 0 && why.empty()) why = "no component " + s;
    return i;
  };
  const auto structure = [&](const std::string& s) {
    const int k = named(s, m.structure_name, m.K);
    if (k == 0 && why.empty()) why = "no structure " + s;
    return k;
  };
  Place p;
  if (path.empty()) {
    why = "an empty path";
  } else if (path[0] == "initial") {
    if (!size(3)) return p;
    const int i = component(path[2]);
    if (i == 0) return p;
    if (path[1] == "mean") p.value = &m.m0[i - 1];
    else if (path[1] == "sd") p.value = &m.sd0[i - 1], p.not_negative = true;
    else why = "not mean or sd of [initial]";
  } else if (path[0] == "dynamics") {
    if (path.size() < 3) return why = "a path of the form [\"dynamics\", structure, key, ...]", p;
    const int k = structure(path[1]);
    if (k == 0) return p;
    Dynamics& d = m.in[k - 1];
    const std::string& key = path[2];
    if (key == "factor") {
      if (size(3)) p.value = &d.factor;
    } else if (key == "drift" || key == "noise") {
      if (!size(5)) return p;
      const int i = component(path[3]);
      const int j = key == "drift" ? component(path[4]) : named(path[4], m.component_name, m.r);
      if (key == "noise" && j == 0 && why.empty()) why = "no noise " + path[4] + " of 1.." + std::to_string(m.r);
      if (i != 0 && j != 0) p.value = key == "drift" ? &d.A[i - 1][j - 1] : &d.G[i - 1][j - 1];
    } else if (key == "forcing") {
      if (path.size() < 5) return why = "a path of the form [\"dynamics\", structure, \"forcing\", term, ...]", p;
      // A term number is a single digit from 1 to 8: "3" gives 3, while "0", "10" or a word gives
      // 0 and is refused. The number is then held against the terms this structure really has.
      const int q = path[3].size() <= 1 && !path[3].empty() && path[3][0] >= '1' && path[3][0] <= '8' ? path[3][0] - '0' : 0;
      if (q == 0 || q > d.terms) return why = "no forcing term " + path[3] + " of 1.." + std::to_string(d.terms), p;
      ForcingTerm& term = d.term[q - 1];
      // The rate goes by the key its shape has in the model text: d for exp, omega for cos and
      // sin, none for a constant term.
      const char* rate = term.shape == Shape::exp ? "d" : term.shape == Shape::one ? nullptr : "omega";
      if (path[4] == "c") {
        if (!size(6)) return p;
        if (const int i = component(path[5]); i != 0) p.value = &term.c[i - 1];
      } else if (rate != nullptr && path[4] == rate) {
        if (size(5)) p.value = &term.rate;
      } else {
        why = "not c" + std::string(rate != nullptr ? " or " + std::string(rate) : "") + " of forcing term " + path[3];
      }
    } else {
      why = "not factor, drift, noise or forcing of [dynamics]";
    }
  } else if (path[0] == "switch") {
    if (!size(4)) return p;
    // The pair is filled in before the field is looked at, and stays 0 for paths outside switch;
    // read_study_file uses that to pick out the varied switches.
    p.from = structure(path[1]);
    p.to = structure(path[2]);
    if (p.from == 0 || p.to == 0) return p;
    if (p.from == p.to) return why = "a switch must lead to another structure", p;
    Law& law = m.law[p.from - 1][p.to - 1];
    p.field = path[3];
    // Only d may be negative, which makes the exponential grow with time; c, a and bound may not.
    p.not_negative = p.field != "d";
    if (p.field == "c") p.value = &law.c;
    else if (p.field == "a") p.value = &law.a;
    else if (p.field == "d") p.value = &law.d;
    else if (p.field == "bound") p.value = &law.bound;
    else why = "not c, a, d or bound of a switch";
  } else {
    why = "not a path into initial, dynamics or switch";
  }
  return p;
}

void set_option(Options& o, const std::string& key, double number, const std::string& word) {
  // NUMBER counts for numeric options and WORD for text ones; the caller passes both and the
  // unused one is ignored. Whole values stay at or below 1e12, which a double holds exactly, so
  // the casts lose nothing.
  if (key == "trajectories") o.trajectories = static_cast<std::int64_t>(number);
  else if (key == "segment_size") o.segment_size = static_cast<std::int64_t>(number);
  else if (key == "step") o.step = number;
  else if (key == "horizon") o.horizon = number;
  else if (key == "switching") o.switching = word;
  else if (key == "engine") o.engine = word;
  else o.scheme = word;
}

struct StudyReader {
  // The reader and the parsed table are held by reference, and the entries of varies point into
  // the table, so both have to outlive this object.
  const Reader& r;
  const toml::table& file;
  Options base;
  std::string model_path;  // empty: the system's model
  std::vector<Vary> varies;

  // An option's value, from the top level or a [[vary]]: its number or its word.
  void option_value(const toml::node& n, const std::string& option, const std::string& key, double& number,
                    std::string& word) const {
    // Each value is checked as it is read, so base and the listed values of a [[vary]] are already
    // in range. The last branch assigns and tests at once, for step and horizon.
    if (option == "trajectories") number = static_cast<double>(r.whole(n, key, 1, 1000000000000));
    else if (option == "segment_size") number = static_cast<double>(r.whole(n, key, 1, kSegmentSize));
    else if (option == "switching") word = r.word(n, key, {"entry", "candidate"});
    else if (option == "engine") word = r.word(n, key, {"system", "fast"});
    else if (option == "scheme") word = r.word(n, key, {"euler", "exact"});
    else if ((number = r.number(n, key)) <= 0.0) r.refuse(n, key, "not a positive number");
  }

  // INDEX is the position of this entry, and varies holds the entries before it; the search for
  // duplicates at the end relies on that.
  Vary vary(const toml::node& entry, std::size_t index) const {
    const std::string key = "vary";
    if (!entry.is_table()) r.refuse(entry, key, "not a table [[vary]]");
    const toml::table& t = *entry.as_table();
    r.only(t, "vary.", {"model", "option", "values", "from", "to", "count"});
    Vary v;
    v.at = &entry;
    const toml::node* model = t.get("model");
    const toml::node* option = t.get("option");
    // The two comparisons are equal when both keys are given or both are left out; either case is
    // refused.
    if ((model == nullptr) == (option == nullptr)) r.refuse(entry, key, "a [[vary]] names one model value (model) or one option (option)");
    if (option != nullptr) {
      const std::optional<std::string> o = option->value<std::string>();
      // The type is tested before the optional is dereferenced, as a node that is no string gives
      // an empty one.
      if (!option->is_string() || !is_option(*o))
        r.refuse(*option, "vary.option", "not one of trajectories, step, horizon, switching, engine, scheme, segment_size");
      v.option = v.name = *o;
    } else {
      // Six parts is the longest path that place knows: dynamics, structure, forcing, term, c,
      // component.
      const toml::array& parts = r.array(*model, "vary.model", 6);
      for (const toml::node& part : parts) {
        // Numbers become text, so 2 and "2" give the same path. The parts joined by dots make the
        // column name, such as dynamics.2.factor.
        if (part.is_integer()) v.path.push_back(std::to_string(*part.value<std::int64_t>()));
        else if (part.is_string()) v.path.push_back(*part.value<std::string>());
        else r.refuse(part, "vary.model", "not a path of names and numbers");
        v.name += (v.name.empty() ? "" : ".") + v.path.back();
      }
    }
    const std::string values_key = "vary.values";
    const toml::node* values = t.get("values");
    const toml::node* from = t.get("from");
    const toml::node* to = t.get("to");
    const toml::node* count = t.get("count");
    // Values exclude all three range keys, and without values at least one of them has to be
    // there; the range branch then asks for all three.
    if ((values != nullptr) == (from != nullptr || to != nullptr || count != nullptr))
      r.refuse(entry, key, "a [[vary]] gives its values, or from, to and count");
    // For a range this may still be null here; the range branch refuses a missing from before it
    // is used.
    v.values_at = values != nullptr ? values : from;
    if (values != nullptr) {
      for (const toml::node& value : r.array(*values, values_key, kMostStudyRuns)) {
        double number = 0.0;
        std::string word;
        if (v.option.empty()) number = r.number(value, values_key);
        else option_value(value, v.option, values_key, number, word);
        if (v.option.empty() || !text_option(v.option)) v.numbers.push_back(number);
        else v.words.push_back(word);
      }
    } else {
      if (from == nullptr || to == nullptr || count == nullptr) r.refuse(entry, key, "a range needs from, to and count");
      if (!v.option.empty() && text_option(v.option)) r.refuse(*from, "vary.from", "the option " + v.option + " has no range");
      const double x0 = r.number(*from, "vary.from");
      const double x1 = r.number(*to, "vary.to");
      // At least two values, so the division by n - 1 below is never by zero.
      const auto n = static_cast<int>(r.whole(*count, "vary.count", 2, kMostStudyRuns));
      for (int i = 0; i < n; ++i) {
        // The ends exactly as given, the others evenly between and rounded to 15 significant
        // digits, so that from 0.1 to 0.5 gives 0.3 and not its neighbour 0.30000000000000004.
        char digits[32];
        // A weighted mean of the ends: from 1 to 3 with count 5, the value at i = 1 is (1·3 +
        // 3·1)/4 = 1.5.
        std::snprintf(digits, sizeof digits, "%.15g", (x0 * (n - 1 - i) + x1 * i) / (n - 1));
        const double x = i == 0 ? x0 : i == n - 1 ? x1 : std::strtod(digits, nullptr);
        // From 1 to 4 with count 3 gives 2.5 in the middle, which is refused for trajectories or
        // segment_size instead of being cut to 2.
        if (whole_option(v.option) && x != std::floor(x))
          r.refuse(*count, "vary.count", "the range gives " + v.option + " = " + shortest(x) + ", not a whole number");
        v.numbers.push_back(x);
      }
      // The ends were read as plain numbers, so the limits that option_value applies to listed
      // values are applied here to the range. A model value passes through; its sign is checked
      // once place has told which double it sets.
      for (const double x : v.numbers) {
        const bool whole = whole_option(v.option);
        const double most = v.option == "trajectories" ? 1e12 : static_cast<double>(kSegmentSize);
        if (whole && (x < 1.0 || x > most))
          r.refuse(*from, "vary.from", "the range gives " + v.option + " = " + shortest(x) + ", not in range 1 to " + shortest(most));
        if (!v.option.empty() && !whole && !(x > 0.0))
          r.refuse(*from, "vary.from", "the range gives " + v.option + " = " + shortest(x) + ", not a positive number");
      }
    }
    for (std::size_t i = 0; i < index; ++i)
      if (varies[i].name == v.name) r.refuse(entry, key, "a second [[vary]] of " + v.name);
    return v;
  }

  void top_level(Study& study) {
    // The table is walked in the order of its keys, not of the file, so no branch may count on
    // another having run. The collect key is let through here because it needs the finished
    // models.
    for (auto&& [name, node] : file) {
      const std::string key(name.str());
      double number = 0.0;
      std::string word;
      if (is_option(key)) {
        option_value(node, key, key, number, word);
        set_option(base, key, number, word);
      } else if (key == "model") {
        if (!node.is_string() || node.value<std::string>()->empty()) r.refuse(node, key, "not a file name");
        const std::string given = *node.value<std::string>();
        // A relative name is taken from the study file's directory, not the working directory:
        // "../m.toml" named in studies/a.toml becomes m.toml.
        model_path = std::filesystem::path(given).is_absolute()
                         ? given
                         : (std::filesystem::path(r.path).parent_path() / given).lexically_normal().string();
        // With an error code the test does not throw; a path that cannot be examined counts as no
        // regular file.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(model_path, ec)) r.refuse(node, key, "no model file " + escaped(model_path));
      } else if (key == "stream") {
        study.stream = static_cast<std::uint32_t>(r.whole(node, key, 0, 0xFFFFFFFF));
      } else if (key == "replicas") {
        study.replicas = static_cast<int>(r.whole(node, key, 1, 1000));
      } else if (key == "vary") {
        const toml::array* a = node.as_array();
        if (a == nullptr || !a->is_array_of_tables()) r.refuse(node, key, "not an array of tables [[vary]]");
        // Entries are appended one by one, so that each call of vary sees those before it.
        for (std::size_t i = 0; i < a->size(); ++i) varies.push_back(vary(*a->get(i), i));
      } else if (key != "collect") {
        r.refuse(node, key, "unknown key");
      }
    }
    // The replicas use consecutive streams, and the last one has to fit in 32 bits. The sum is
    // made in 64 bits so that it cannot wrap: stream 4294967295 with 2 replicas gives 4294967296
    // and is refused. This waits until the loop is over, when both keys have been read.
    if (const toml::node* replicas = file.get("replicas"); replicas != nullptr && static_cast<std::uint64_t>(study.stream) + static_cast<std::uint64_t>(study.replicas) - 1 > 0xFFFFFFFFu)
      r.refuse(*replicas, "replicas", "streams beyond 4294967295");
  }
};

// Whether T is a point of the grid of STEP up to HORIZON.
bool on_grid(double t, double step, double horizon) {
  if (t < 0.0 || t > horizon) return false;
  // The division may round, so the quotient has to be near a whole number, not equal to one. The
  // tolerance grows with that number, and would vanish at 0, which is why times near 0 are
  // measured against the step. With step 0.01, t = 0.024 gives about 2.4 and is off the grid.
  const double quotient = t / step;
  const double nearest = std::nearbyint(quotient);
  return nearest == 0.0 ? t <= 1e-9 * step : std::fabs(quotient - nearest) <= kGridTolerance * nearest;
}

}  // namespace

Study read_study_file(const std::string& path) {
  // The nodes kept in each Vary point into this table, so it has to live until the function
  // returns.
  const toml::table file = read_toml_file(path);
  const Reader r{path};
  Study study;
  StudyReader s{r, file, {}, {}, {}};
  s.top_level(study);
  for (const Vary& v : s.varies) study.varied.push_back(v.name);

  // Every combination, the last [[vary]] fastest.
  std::size_t points = 1;
  for (const Vary& v : s.varies) {
    points *= v.count();
    // Testing after each factor keeps the product small before the next multiplication, so it
    // cannot overflow however many [[vary]] tables there are.
    if (points * static_cast<std::size_t>(study.replicas) > static_cast<std::size_t>(kMostStudyRuns))
      r.refuse(*v.at, "vary", "more than " + std::to_string(kMostStudyRuns) + " runs (points times replicas)");
  }
  // These three lists and study.points run in parallel: index p is the same point in each.
  std::vector<LinearModel> models;
  std::vector<DensityChoice> densities;
  std::vector<Options> options;
  for (std::size_t p = 0; p < points; ++p) {
    StudyPoint point;
    Options o = s.base;
    std::size_t rest = p;
    std::vector<std::size_t> at(s.varies.size());
    // The point number is taken apart like a number with mixed digits, the last [[vary]] being the
    // lowest digit. With counts 2 and 3, point 4 gives 4 mod 3 = 1 for the second and then 1 mod 2
    // = 1 for the first.
    for (std::size_t i = s.varies.size(); i-- > 0;) {
      at[i] = rest % s.varies[i].count();
      rest /= s.varies[i].count();
    }
    for (std::size_t i = 0; i < s.varies.size(); ++i) {
      const Vary& v = s.varies[i];
      const bool word = !v.option.empty() && text_option(v.option);
      if (!v.option.empty()) set_option(o, v.option, word ? 0.0 : v.numbers[at[i]], word ? v.words[at[i]] : "");
      // Whole options go through an integer because the shortest form of 1000000.0 is "1e+06".
      point.values.push_back(word ? v.words[at[i]] : whole_option(v.option) ? std::to_string(static_cast<std::int64_t>(v.numbers[at[i]])) : shortest(v.numbers[at[i]]));
    }
    // The grid first: the model's laws are checked over the horizon, its densities on the grid.
    if (const std::string why = check_grid(o.step, o.horizon); !why.empty()) {
      // The refusal points at a [[vary]] of step or horizon if there is one, the last of them if
      // both vary, else at the horizon key, else at the whole file.
      const toml::node* where = &file;
      for (const Vary& v : s.varies)
        if (v.option == "step" || v.option == "horizon") where = v.at;
      if (where == &file && file.get("horizon") != nullptr) where = file.get("horizon");
      r.refuse(*where, "step, horizon", "step " + shortest(o.step) + ", horizon " + shortest(o.horizon) + ": " + why);
    }
    // The model is read afresh for each point: the reader's checks depend on this point's horizon
    // and step, and values set for one point must not carry over to the next.
    ModelFile m = s.model_path.empty()
                      ? ModelFile{linear_of(Model{}), {}}
                      : read_model_file(s.model_path, o.horizon, o.step);
    if (s.model_path.empty()) m.densities = default_densities(m.linear, o.horizon, o.step);
    for (std::size_t i = 0; i < s.varies.size(); ++i) {
      const Vary& v = s.varies[i];
      if (!v.option.empty()) continue;
      std::string why;
      const Place place_of = place(m.linear, v.path, why);
      // The node exists: an entry without an option was accepted by vary only with its model key.
      if (place_of.value == nullptr) r.refuse(*v.at->as_table()->get("model"), "vary.model", why);
      const double x = v.numbers[at[i]];
      if (place_of.not_negative && x < 0.0) r.refuse(*v.values_at, "vary.values", v.name + " = " + shortest(x) + " is negative");
      *place_of.value = x;
    }
    models.push_back(m.linear);
    densities.push_back(m.densities);
    options.push_back(o);
    study.points.push_back(std::move(point));
  }

  // A switch whose law varies is thinned against one bound at every point, the largest value its
  // law takes at any of them, so that every point draws the same candidates; a bound varied is
  // each point's own, and must hold its law.
  std::set<std::pair<int, int>> laws, bounds;
  std::map<std::pair<int, int>, const Vary*> bound_of;
  for (const Vary& v : s.varies) {
    if (!v.option.empty()) continue;
    std::string why;
    // A scratch copy, because place wants a model it can point into; only the pair and the field
    // of the result are used here.
    LinearModel copy = models.front();
    const Place p = place(copy, v.path, why);
    if (p.from == 0) continue;
    (p.field == "bound" ? bounds : laws).insert({p.from, p.to});
    if (p.field == "bound") bound_of[{p.from, p.to}] = &v;
  }
  for (const auto& [k, j] : laws) {
    // When the bound of this switch is varied as well, each point keeps its own.
    if (bounds.count({k, j}) != 0) continue;
    double most = 0.0;
    // Each point's law is taken over that point's own horizon. With constant laws of 1, 2 and 4 at
    // three points, all three get the bound 4. A law that is not finite is refused in the next
    // loop, before any text is written.
    for (std::size_t p = 0; p < points; ++p) most = std::max(most, models[p].law[k - 1][j - 1].most(options[p].horizon));
    for (LinearModel& m : models) m.law[k - 1][j - 1].bound = most;
  }
  for (std::size_t p = 0; p < points; ++p) {
    LinearModel& m = models[p];
    for (int k = 0; k < m.K; ++k)
      for (int j = 0; j < m.K; ++j) {
        Law& law = m.law[k][j];
        const double most = law.most(options[p].horizon);
        const auto pair = std::pair{k + 1, j + 1};
        const toml::node* where = bound_of.count(pair) != 0 ? bound_of[pair]->at : nullptr;
        if (where == nullptr)
          for (const Vary& v : s.varies)
            if (!v.path.empty() && v.path[0] == "switch" && laws.count(pair) != 0) where = v.at;
        // A switch that no [[vary]] touches keeps its law and bound as they were read.
        if (where == nullptr) continue;
        if (!std::isfinite(most)) r.refuse(*where, "vary", "the law of the switch " + std::to_string(k + 1) + " -> " + std::to_string(j + 1) + " is not finite on [0, " + shortest(options[p].horizon) + "]");
        if (most > law.bound)
          r.refuse(*where, "vary", "at point " + std::to_string(p + 1) + " the law of the switch " + std::string(m.structure_name[k]) + " -> " +
                                       std::string(m.structure_name[j]) + " exceeds its bound " + shortest(law.bound));
        // With a bound of 0 the switch does not take place; the whole law is reset so that no
        // leftover coefficient remains in it.
        if (law.bound == 0.0) law = Law{};
      }
    // A model that can be written in the system's form has its work checked in that form, unless
    // the exact scheme is asked for; everything else is checked as a general linear model.
    const std::optional<Model> system = system_form(m);
    const bool general = !system || options[p].scheme == "exact";
    if (const std::string why = general ? check_work(m, options[p].horizon) : check_work(*system, options[p].horizon); !why.empty())
      r.refuse(s.varies.empty() ? static_cast<const toml::node&>(file) : *s.varies.front().at, "vary", "at point " + std::to_string(p + 1) + ": " + why);
    const Options& o = options[p];
    // Numbers are given in their shortest exact digits, so parsing them gives back the very step
    // and horizon that were checked here.
    study.points[p].arguments = {"--trajectories", std::to_string(o.trajectories), "--step", shortest(o.step),
                                 "--horizon", shortest(o.horizon), "--switching", o.switching,
                                 "--engine", o.engine, "--scheme", o.scheme,
                                 "--segment-size", std::to_string(o.segment_size), "--model", "model.toml", "--tables"};
    // Written only now, when the bounds are final; text made in the first loop would hold the old
    // ones.
    study.points[p].model = model_toml(m, "");
    // The densities are a table of their own and can follow the model's last one; a model in the
    // system's form gets none.
    if (!system) study.points[p].model.append("\n").append(densities_toml(m, densities[p], "densities"));
  }

  // What study.csv gives, checked against the model's names and every point's grid.
  const LinearModel& m = models.front();
  std::vector<std::string> slots;
  for (int k = 0; k < m.K; ++k) slots.emplace_back(m.structure_name[k]);
  slots.emplace_back("all");
  const toml::node* collect = file.get("collect");
  if (collect == nullptr) r.refuse(file, "collect", "missing: a study names the quantities it collects");
  if (!collect->is_table()) r.refuse(*collect, "collect", "not a table");
  const toml::table& c = *collect->as_table();
  r.only(c, "collect.", {"times", "moments", "slots", "density"});
  const bool horizon_varies = std::any_of(s.varies.begin(), s.varies.end(), [](const Vary& v) { return v.option == "horizon"; });
  if (const toml::node* times = c.get("times")) {
    for (const toml::node& t : r.array(*times, "collect.times", kMostDensityInstants)) study.times.push_back(r.number(t, "collect.times"));
    // Each time has to lie on the grid of every point: when the step varies, a time on a fine grid
    // may be missing from a coarser one.
    for (std::size_t i = 0; i < study.times.size(); ++i)
      for (std::size_t p = 0; p < points; ++p)
        if (!on_grid(study.times[i], options[p].step, options[p].horizon))
          r.refuse(*times->as_array()->get(i), "collect.times", shortest(study.times[i]) + " is not a point of the grid at point " + std::to_string(p + 1));
  } else if (horizon_varies && c.get("moments") != nullptr) {
    // Without times the moments are taken at the horizon, and a varying horizon leaves no single
    // time to take.
    r.refuse(c, "collect.times", "missing: needed when the horizon varies");
  } else {
    study.times.push_back(s.base.horizon);
  }
  // Without a slots key, each structure and "all" are collected; a given list replaces them and
  // keeps its own order.
  std::vector<std::string> study_slots = slots;
  if (const toml::node* given = c.get("slots")) {
    study_slots.clear();
    for (const toml::node& n : r.array(*given, "collect.slots", slots.size())) {
      const std::optional<std::string> name = n.value<std::string>();
      if (!n.is_string() || std::find(slots.begin(), slots.end(), *name) == slots.end())
        r.refuse(n, "collect.slots", "not a structure's name or all");
      study_slots.push_back(*name);
    }
  }
  if (const toml::node* moments = c.get("moments")) {
    for (const toml::node& n : r.array(*moments, "collect.moments", 64)) {
      const std::optional<std::string> column = n.value<std::string>();
      // The string test stands before each use of the column, which is empty for other types.
      bool known = n.is_string() && *column == "p";
      for (int i = 0; n.is_string() && i < m.n; ++i) {
        for (const char* suffix : {"_partial_mean", "_partial_second", "_mean", "_variance"})
          known = known || *column == std::string(m.component_name[i]) + suffix;
        // A cross moment has its components in model order: with x before v, x_v_partial_cross is
        // a column and v_x_partial_cross is not.
        for (int j = i + 1; j < m.n; ++j)
          known = known || *column == std::string(m.component_name[i]) + "_" + m.component_name[j] + "_partial_cross";
      }
      if (!known) r.refuse(n, "collect.moments", "not a column of moments.csv without _se");
      // One quantity for each pair of column and slot, the slots running fastest: 2 columns and 3
      // slots give 6.
      for (const std::string& slot : study_slots) {
        StudyQuantity q;
        q.column = *column;
        q.slot = slot;
        study.moments.push_back(q);
      }
    }
  }
  if (const toml::node* cells = c.get("density")) {
    const toml::array* a = cells->as_array();
    if (a == nullptr || !a->is_array_of_tables()) r.refuse(*cells, "collect.density", "not an array of tables [[collect.density]]");
    for (const toml::node& e : *a) {
      const toml::table& t = *e.as_table();
      r.only(t, "collect.density.", {"component", "slot", "t", "x"});
      // All four keys are required, so the lookups below can be dereferenced without further
      // tests.
      for (const char* key : {"component", "slot", "t", "x"})
        if (t.get(key) == nullptr) r.refuse(e, "collect.density", "a density cell needs component, slot, t and x");
      StudyQuantity q;
      const toml::node& component = *t.get("component");
      // The component may be given by number or by name; another type becomes an empty name, which
      // named turns into 0 and so into a refusal.
      const std::string name = component.is_integer() ? std::to_string(*component.value<std::int64_t>()) : component.value<std::string>().value_or("");
      const int i = named(name, m.component_name, m.n);
      if (i == 0) r.refuse(component, "collect.density.component", "no component " + escaped(name));
      // The model's own name is stored even if the file gave a number; the index counts from 1, as
      // in the density choice.
      q.component = m.component_name[i - 1];
      q.index = i;
      const toml::node& slot = *t.get("slot");
      q.slot = slot.value<std::string>().value_or("");
      if (!slot.is_string() || std::find(slots.begin(), slots.end(), q.slot) == slots.end())
        r.refuse(slot, "collect.density.slot", "not a structure's name or all");
      q.t = r.number(*t.get("t"), "collect.density.t");
      q.x = r.number(*t.get("x"), "collect.density.x");
      // Window, instants and components are tested at each point, since default instants move with
      // the step and the horizon.
      for (std::size_t p = 0; p < points; ++p) {
        const DensityChoice& d = densities[p];
        // The window is half open: in [-4, 4) the value -4 is accepted and 4 is not.
        if (!(q.x >= d.lo && q.x < d.hi))
          r.refuse(*t.get("x"), "collect.density.x", shortest(q.x) + " is outside the densities' window at point " + std::to_string(p + 1));
        bool instant = false;
        // Instants are products of the step and may be off in the last digits, so a billionth of a
        // step is allowed. With step 0.01 and horizon 1, the default instants are 0, 0.2, 0.4 and
        // so on up to 1.
        for (int k = 0; k < d.instants; ++k) instant = instant || std::fabs(d.at[k] - q.t) <= 1e-9 * options[p].step;
        if (!instant) r.refuse(*t.get("t"), "collect.density.t", shortest(q.t) + " is not an instant of the densities at point " + std::to_string(p + 1));
        bool shown = false;
        for (int k = 0; k < d.count; ++k) shown = shown || d.component[k] == i;
        if (!shown) r.refuse(component, "collect.density.component", "not a component the densities show");
      }
      study.densities.push_back(q);
    }
  }
  // A collect table may hold times or slots alone, which by themselves select nothing.
  if (study.moments.empty() && study.densities.empty())
    r.refuse(c, "collect", "names no quantity: moments or [[collect.density]]");
  return study;
}

}  // namespace rsmc
