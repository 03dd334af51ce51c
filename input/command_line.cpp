#include "input/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <CLI/CLI.hpp>

#include "base/build.h"
#include "base/diagnostics.h"
#include "engine_system/block_loop.h"
#include "input/model_file.h"
#include "run/start_up.h"

namespace rsmc {
namespace {

constexpr const char* kUsage =
    "Usage: rsmc [--trajectories N] [--stream K] [--step H] [--horizon T]\n"
    "            [--switching entry|candidate] [--model FILE] [--tables] [--output DIR]\n"
    "            [--engine system|fast] [--scheme euler|exact] [--segment-size N]\n"
    "            [--checkpoint FILE [--checkpoint-every SECONDS]] [--threads N]\n"
    "            [--long-run]\n"
    "       rsmc [--model FILE] --print-model\n"
    "       rsmc study STUDY.toml --output DIR [--threads N]\n"

    "       rsmc --help | -h | --version\n"
    "\n"
    "Estimates by Monte Carlo the statistics of two linear oscillators driven by one Gaussian\n"
    "white noise and by a periodic forcing whose sign depends on a randomly switching structure:\n"
    "10^6 Euler-Maruyama trajectories over t = 0 ... 1 (step 0.01), all drawn from one random\n"
    "stream with a fixed seed, so that every run writes the same bytes. Takes no input.\n"
    "\n"
    "  --trajectories N  simulate N trajectories, 1 <= N <= 10^12 (default 1000000)\n"
    "  --stream K        draw from stream K, 0 <= K < 2^32 (default 0, the system's): streams\n"
    "                    never overlap, so runs of different streams are independent replicas\n"
    "  --step H          the grid's step (default 0.01)\n"
    "  --horizon T       the last instant (default 1), a whole multiple of ten steps, at most\n"
    "                    10^4 steps; the moments are written at t = 0, T/10, ..., T\n"
    "  --switching RULE  entry: the switching law taken when a structure is entered (default, the\n"
    "                    system's rule); candidate: taken at each candidate instant\n"
    "  --model FILE      the model from a TOML file: the system's keys, the system's values for\n"
    "                    those it leaves out (rates and laws of the switches, forcing, noise,\n"
    "                    initial law), or a whole linear system in the general form\n"
    "  --print-model     write the model in force as TOML in the general form (a starting point\n"
    "                    for a model file)\n"
    "  --tables          also write moments.csv and densities.csv: every grid point, all four\n"
    "                    components, conditional moments, standard errors from the sample\n"
    "  --output DIR      write the result files into DIR (default: the current directory)\n"
    "  --engine ENGINE   system: the system's stream and its bytes (default); fast: the same\n"
    "                    model, scheme and law from counter-based draws of its own, about 4\n"
    "                    times as fast, with other numbers (its own bytes, on any cores)\n"
    "  --scheme SCHEME   euler: Euler-Maruyama steps (default, the system's); exact: the exact\n"
    "                    Gaussian transition of the linear system between events, so that the\n"
    "                    law at the grid points is the stochastic system's for any step\n"
    "  --segment-size N  trajectories in a segment, 1 <= N <= 10^6 (default 1000000): each\n"
    "                    segment draws from a start of its own, so N changes the numbers\n"
    "  --checkpoint FILE keep the sums of the segments added so far in FILE, replaced whole,\n"
    "                    and resume from it when it is there: a run started again with the\n"
    "                    same options writes the bytes of one never interrupted\n"
    "  --checkpoint-every SECONDS\n"
    "                    the least time between two checkpoints (default 60; 0: after every\n"
    "                    segment); the last comes once every segment is in\n"
    "  --threads N       simulate on N threads, 1 <= N <= 1024 (default: one for each core the\n"
    "                    process may run on); recorded nowhere, since it changes no byte\n"
    "  --long-run        run even when the run would take more than a day on this machine,\n"
    "                    as estimated from its trajectories, steps and switching rates\n"
    "The bytes depend on these options and the build (--version) alone, not on the machine\n"
    "or its number of cores.\n"
    "\n"
    "rsmc study runs every point of the study file STUDY.toml (docs/study.md), each run into a\n"
    "directory of its own under DIR, on at most N threads at once; it skips the runs whose record\n"
    "proves them complete and writes the table DIR/study.csv. Status 1 when a run failed.\n"

    "\n"
    "Writes a progress line every 10000 trajectories to standard output, and six result files\n"
    "into the output directory; a run with any option also writes run.toml, the record of the\n"
    "run. A run that fails or is interrupted leaves each file either exactly as it was or\n"
    "complete.\n"
    "  1emd.dat   moments of Y1 by structure      4ep1.dat   density of Y1 in structure 1\n"
    "  2emd.dat   moments of Y2 by structure      5ep2.dat   density of Y1 in structure 2\n"
    "  3epl.dat   structure probabilities         6eplk.dat  density of Y1, all structures\n"
    "\n"
    "Exit status: 0 after a complete run. A failure prints a diagnostic on standard error and\n"
    "ends with its number:\n"
    "  9    a result file may not be replaced (permission denied, another user's name in a\n"
    "       directory with the sticky bit, an append-only or immutable file or directory)\n"
    "  30   a result name holds a directory, FIFO, socket or device; the directory is the\n"
    "       kernel's (/proc, /sys); a limit of open files too low for the end (ulimit -n)\n"
    "  47   a result file exists and is read-only\n"
    "  38   a result file cannot be written (no space, file-size limit, device error); a\n"
    "       name that can no longer be replaced at the end: none is, and the results are\n"
    "       kept in a directory beside them, which the message names\n"
    "  28   a result file cannot be closed\n"
    "  408  a subscript out of range (a shell shows 152: it keeps the status modulo 256)\n"
    "  41   memory exhausted\n"
    "  4    another run is writing into the same directory\n"
    "  3    an estimate is not finite: the model's values overflow double precision\n"
    "  2    an argument or its value, a model file, a checkpoint of another run or build,\n"
    "       more work per trajectory than a run allows (10^6 expected switching candidates),\n"
    "       or a run expected to take more than a day, without --long-run\n";

}  // namespace

std::vector<std::string> recorded_arguments(int argc, const char* const* argv) {
  std::vector<std::string> kept;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--threads") {
      ++i;
    } else if (!a.starts_with("--threads=")) {
      kept.emplace_back(a);
    }
  }
  return kept;
}

RunConfig answer_command_line(int argc, const char* const* argv, int ranks) {
  RunConfig config;
  if (argc <= 1) return config;
  CLI::App app;
  app.set_help_flag();
  bool help = false;
  bool version = false;
  std::string switching = "entry";
  std::string engine = "system";
  std::string scheme = "euler";
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  // Whole numbers in digits only: 1e6 or 0x10 would read as something else than meant.
  const CLI::Validator digits(
      [](std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos ? "" : "not a whole number in digits: " + s; },
      "");
  app.add_option("--trajectories", config.trajectories)
      ->type_name("N")
      ->check(digits)
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1000000000000}).description(""));
  std::uint64_t stream = 0;
  app.add_option("--stream", stream)
      ->type_name("K")
      ->check(digits)
      ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{0xFFFFFFFF}).description(""));
  app.add_option("--step", config.step)->type_name("H");
  app.add_option("--horizon", config.horizon)->type_name("T");
  app.add_option("--segment-size", config.segment_size)
      ->type_name("N")
      ->check(digits)
      ->check(CLI::Range(std::int64_t{1}, kSegmentSize).description(""));
  app.add_option("--switching", switching)->type_name("RULE")->check(CLI::IsMember({"entry", "candidate"}).description(""));
  app.add_option("--engine", engine)->type_name("ENGINE")->check(CLI::IsMember({"system", "fast"}).description(""));
  app.add_option("--scheme", scheme)->type_name("SCHEME")->check(CLI::IsMember({"euler", "exact"}).description(""));
  bool long_run = false;
  app.add_flag("--long-run", long_run);
  bool print_model = false;
  app.add_flag("--print-model", print_model);
  std::string model_file;
  app.add_option("--model", model_file)->type_name("FILE")->check(CLI::ExistingFile.description(""));
  app.add_flag("--tables", config.tables);
  app.add_option("--output", config.output)->type_name("DIR")->check(CLI::ExistingDirectory.description(""));
  app.add_option("--checkpoint", config.checkpoint)
      ->type_name("FILE")
      ->check(CLI::Validator([](std::string& s) { return s.empty() ? std::string("an empty name") : std::string(); }, ""));
  std::uint64_t every = 60;
  app.add_option("--checkpoint-every", every)
      ->type_name("SECONDS")
      ->check(digits)
      ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{1000000000}).description(""))
      ->needs("--checkpoint");
  app.add_option("--threads", config.threads)
      ->type_name("N")
      ->check(digits)
      ->check(CLI::Range(1, kMostThreads).description(""));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    refuse_run(escaped(e.what()) + " (see rsmc --help)");
  }
  if (const std::string why = check_grid(config.step, config.horizon); !why.empty() && !help && !version) {
    // The values as given, which the shortest digits of their doubles may not show; a default as
    // its shortest digits.
    const auto given = [&](const char* name, double value) {
      const std::vector<std::string>& texts = app.get_option(name)->results();
      if (!texts.empty()) return escaped(texts.back());
      char digits[32];
      std::snprintf(digits, sizeof digits, "%g", value);
      return std::string(digits);
    };
    refuse_run("--step " + given("--step", config.step) + " --horizon " + given("--horizon", config.horizon) + ": " +
               why + " (see rsmc --help)");
  }
  if (!help && !version) {
    // Read once the step and horizon are known: the laws are checked over the horizon, the
    // densities' instants against the grid.
    const ModelFile file = model_file.empty()
                               ? ModelFile{config.linear, default_densities(config.linear, config.horizon, config.step)}
                               : read_model_file(model_file, config.horizon, config.step);
    config.linear = file.linear;
    config.densities = file.densities;
    config.scheme = scheme == "exact" ? Scheme::exact : Scheme::euler;
    // The exact scheme runs every model, the system's too, on the linear-model loops.
    const std::optional<Model> system = system_form(config.linear);
    config.general = !system || config.scheme == Scheme::exact;
    if (system) config.model = *system;
    // A general model's results are its tables; the system's model writes them under either
    // scheme only when asked.
    if (!system) config.tables = true;
  }
  const std::string why = config.general ? check_work(config.linear, config.horizon) : check_work(config.model, config.horizon);
  if (!why.empty() && !help && !version && !print_model) refuse_run(why + " (see rsmc --help)");
  if (help || version || print_model) {
    const std::string version_line = "rsmc " RSMC_VERSION " (build " + std::string(build_id()) + ")\n";
    std::string model = model_toml(config.linear, "");
    if (config.general) model.append("\n").append(densities_toml(config.linear, config.densities, "densities"));
    std::fputs(version ? version_line.c_str() : help ? kUsage : model.c_str(), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) std::exit(0);
    std::fprintf(stderr, "rsmc: standard output: %s\n", std::strerror(errno));
    std::exit(1);
  }
  config.stream = static_cast<std::uint32_t>(stream);
  config.checkpoint_every = static_cast<double>(every);
  config.switching = switching == "candidate" ? SwitchingRule::at_candidate : SwitchingRule::at_entry;
  config.engine = engine == "fast" ? Engine::fast : Engine::system;
  config.arguments = recorded_arguments(argc, argv);
  const int threads = config.threads > 0 ? config.threads : thread_count();
  if (const std::string longer = check_run_time(config, threads, ranks); !longer.empty() && !long_run)
    refuse_run(longer + " (see rsmc --help)");
  return config;
}

}  // namespace rsmc
