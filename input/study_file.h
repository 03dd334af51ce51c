#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rsmc {

// A point of a study: the values of its varied keys (in the order of the file's [[vary]] tables),
// and what each of its runs needs but the stream: its options as arguments, and the text of its
// model file.
struct StudyPoint {
  std::vector<std::string> values;     // as study.csv shows them, one per varied key
  std::vector<std::string> arguments;  // the options of the point's runs, without --stream
  std::string model;                   // model.toml of the point's runs
};

// A quantity study.csv gives: a column of moments.csv in a slot, or a density in the cell of a
// slot, component and instant that holds x.
struct StudyQuantity {
  std::string column;  // the column of moments.csv, or empty for a density
  std::string slot;
  std::string component;  // for a density: its component's name
  int index = 0;          // and number, from 1
  double x = 0.0;         // for a density: the cell that holds x
  double t = 0.0;         // for a density: its instant
};

// A study as its file states it, every point checked: the varied keys' names (study.csv's columns),
// the points in order (the last key varying fastest, so the first point has every key's first
// value), the streams every point runs over, the quantities and the times of the moments.
struct Study {
  std::vector<std::string> varied;
  std::vector<StudyPoint> points;
  std::uint32_t stream = 0;
  int replicas = 1;
  std::vector<StudyQuantity> moments;
  std::vector<double> times;
  std::vector<StudyQuantity> densities;
};

// The most runs a study may hold, points times replicas.
inline constexpr int kMostStudyRuns = 10000;

// The study of the TOML file PATH:
//   model = "m.toml"                     # the base model, relative to PATH's directory; left out:
//                                        # the system's
//   trajectories, step, horizon, engine, scheme, switching, segment_size   # every run's options
//   stream = K, replicas = B             # every point runs on the streams K .. K+B-1
//   [[vary]]                             # one varied key; several: every combination
//   model = ["switch", "1", "2", "a"]    # a value of the model, by its path in the general form
//   option = "switching"                 # or an option (not both)
//   values = [...]                       # or from = x0, to = x1, count = n (evenly spaced)
//   [collect]
//   times = [1.0, 2.0]                   # grid points (default the horizon)
//   moments = ["p", "y1_variance"]       # columns of moments.csv
//   slots = ["2", "all"]                 # default every structure and all
//   [[collect.density]]                  # a density cell: component, slot, t, x
// A study that cannot run as stated (an unknown key, a wrong type, an option or a model value out
// of range at any point, a path that names nothing of the model) ends the process with status 2
// and one line "PATH:LINE: KEY: why", before any run; so does the base model file as a run refuses
// it.
Study read_study_file(const std::string& path);

}  // namespace rsmc
