#include "results/run_record.h"

#include <cstdio>
#include <string_view>

#include "base/build.h"
#include "model/coefficients.h"
#include "model/pus_vy.h"
#include "output/console.h"
#include "output/digest.h"
#include "input/model_file.h"
#include "run/start_up.h"

namespace rsmc {
namespace {

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_string(std::string_view text) {
  std::string s = "\"";
  for (const char c : text) {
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

// The length of the UTF-8 sequence that TEXT begins with, or 0 where it begins with a byte that
// starts none (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t n = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
  if (n == 0 || text.size() < n) return 0;
  // The second byte's range rules out the overlong forms, the surrogates and what lies beyond.
  const unsigned char low = b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = b0 == 0xED ? 0x9F : b0 == 0xF4 ? 0x8F : 0xBF;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return n;
}

// TEXT as valid UTF-8: each byte that begins no sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text, bool& replaced) {
  std::string s;
  while (!text.empty()) {
    const std::size_t n = utf8_sequence(text);
    s += n == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(0, n);
    replaced = replaced || n == 0;
    text.remove_prefix(n == 0 ? 1 : n);
  }
  return s;
}

}  // namespace

std::string run_record(const RunConfig& config, const std::string& launch,
                       const std::vector<std::pair<std::string, std::string>>& digests) {
  std::string r = "# The run that wrote the result files beside this record.\n";
  r += "version = " + toml_string(RSMC_VERSION) + "\n";
  r += "build = " + toml_string(build_id()) + "\n";
  bool replaced = false;
  std::string arguments, arguments_hex;
  for (std::size_t i = 0; i < config.arguments.size(); ++i) {
    if (i > 0) arguments += ", ", arguments_hex += ", ";
    arguments += toml_string(valid_utf8(config.arguments[i], replaced));
    arguments_hex += toml_string(hex_of(config.arguments[i]));
  }
  r += "arguments = [" + arguments + "]\n";
  // The arguments as typed, where a byte of them had to be replaced.
  if (replaced) r += "arguments_hex = [" + arguments_hex + "]\n";
  r += launch + run_toml(config);
  r += "\n# The SHA-256 digest of each file this run wrote, as sha256sum prints it.\n[digests]\n";
  for (const auto& [name, digest] : digests) r += toml_string(name) + " = " + toml_string(digest) + "\n";
  const std::string own = sha256_hex(r);
  r += "\n[record]\ndigest = " + toml_string(own) + "  # SHA-256 of every byte above the blank line before [record]\n";
  return r;
}

std::string run_toml(const RunOptions& config) {
  std::string r = "trajectories = " + std::to_string(config.trajectories) + "\n";
  // The trajectories between two progress lines, which follow from their number.
  r += "progress_every = " + std::to_string(progress_period(config.trajectories)) + "\n";
  r += "stream = " + std::to_string(config.stream) + "\n";
  r += "step = " + toml_float(config.step) + "\n";
  r += "horizon = " + toml_float(config.horizon) + "\n";
  // The grid's own last point, the running sum of its steps, which may differ from the horizon in
  // the last bits.
  r += "last_point = " + toml_float(grid_end(config.step, grid_steps(config.step, config.horizon))) + "\n";
  r += std::string("switching = ") +
       (config.switching == SwitchingRule::at_candidate ? "\"candidate\"" : "\"entry\"") + "\n";
  r += std::string("tables = ") + (config.tables ? "true" : "false") + "\n";
  r += std::string("engine = ") + (config.engine == Engine::fast ? "\"fast\"" : "\"system\"") + "\n";
  // Only where it is not the system's, so that every other run's record reads as it always has.
  if (config.segment_size != kSegmentSize) r += "segment_size = " + std::to_string(config.segment_size) + "\n";
  if (config.scheme == Scheme::exact) r += "scheme = \"exact\"\n";
  if (config.general && !six_files_of(config.linear)) r += std::string("six_files = false  # ") + kNoSixFiles + "\n";
  r += '\n';
  r += model_toml(config.linear, "model");
  // The densities are those of the tables.
  if (config.general && config.tables) {
    r += '\n';
    r += densities_toml(config.linear, config.densities, "model.densities");
  }
  return r;
}

}  // namespace rsmc
