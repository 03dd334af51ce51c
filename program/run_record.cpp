/*
 * Writes a run's settings as TOML text, run_record putting the version, arguments and launch lines
 * ahead of what run_toml gives. Plain keys must stay ahead of the model, since in TOML a key after
 * a table header belongs to that table.
 */
#include "program/run_record.h"

#include <cstdio>
#include <string_view>

#include "model/coefficients.h"
#include "model/pus_vy.h"
#include "program/model_file.h"
#include "run/start_up.h"

namespace rsmc {
namespace {

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_string(std::string_view text) {
  std::string s = "\"";
  for (const char c : text) {
    // Unsigned because char may be signed: the UTF-8 byte 0xC3 would turn negative, pass the <
    // 0x20 test and be escaped instead of copied.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04X", byte);
      s += code;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

}  // namespace

std::string run_record(const RunConfig& config, const std::string& launch) {
  std::string r = "# The run that wrote the result files beside this record.\n";
  r += "version = " + toml_string(RSMC_VERSION) + "\n";
  r += "arguments = [";
  for (std::size_t i = 0; i < config.arguments.size(); ++i) {
    if (i > 0) r += ", ";
    r += toml_string(config.arguments[i]);
  }
  r += "]\n";
  // LAUNCH goes in as it stands, so it must end its last line itself or the trajectories would
  // join it.
  return r + launch + run_toml(config);
}

std::string run_toml(const RunConfig& config) {
  std::string r = "trajectories = " + std::to_string(config.trajectories) + "\n";
  r += "stream = " + std::to_string(config.stream) + "\n";
  r += "step = " + toml_float(config.step) + "\n";
  r += "horizon = " + toml_float(config.horizon) + "\n";
  // The grid's own last point, the running sum of its steps, which may differ from the horizon in
  // the last bits.
  r += "last_point = " + toml_float(grid_end(config.step, grid_steps(config.step, config.horizon))) + "\n";
  r += std::string("switching = ") +
       (config.switching == SwitchingRule::at_candidate ? "\"candidate\"" : "\"entry\"") + "\n";
  r += std::string("tables = ") + (config.tables ? "true" : "false") + "\n";
  r += '\n';
  r += model_toml(config.model, "model");
  return r;
}

}  // namespace rsmc
