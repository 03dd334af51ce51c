#include "program/run_record.h"

#include <cstdio>
#include <string_view>

#include "model/coefficients.h"
#include "model/pus_vy.h"

namespace rsmc {
namespace {

// A TOML float that reads back as the same double: shortest round-trip digits, and a point or an
// exponent, so that it is not an integer.
std::string toml_float(double x) {
  char text[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, x);
    double back;
    if (std::sscanf(text, "%lf", &back) == 1 && back == x) break;
  }
  std::string s = text;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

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

}  // namespace

std::string run_record(const RunOptions& options, const RunState& S) {
  std::string r = "# The run that wrote the result files beside this record.\n";
  r += "version = " + toml_string(RSMC_VERSION) + "\n";
  r += "arguments = [";
  for (std::size_t i = 0; i < options.arguments.size(); ++i)
    r += (i ? ", " : "") + toml_string(options.arguments[i]);
  r += "]\n";
  r += "trajectories = " + std::to_string(S.NTRAJ) + "\n";
  r += "stream = " + std::to_string(S.KSTREAM) + "\n";
  r += "step = " + toml_float(S.H0) + "\n";
  r += "horizon = " + toml_float(S.TOUT) + "\n";
  r += std::string("switching = ") + (S.INTENS == kAtCandidate ? "\"candidate\"" : "\"entry\"") + "\n";
  r += "\n[model]\n";
  r += "initial_structure = " + std::to_string(kInitialStructure) + "\n";
  r += "initial_mean = [";
  for (int k = 0; k < 4; ++k) r += (k ? ", " : "") + toml_float(kInitialMean[k]);
  r += "]\ninitial_sd = [1.0, 1.0, 1.0, 1.0]\n";
  r += "forcing = [" + toml_float(kForcingCos) + ", " + toml_float(-kForcingSin) + "]  # f(t) = a cos t + b sin t\n";
  r += "forcing_factor = [1.0, 0.0, -1.0]  # c(L) = 2 - L\n";
  r += "noise = [" + toml_float(kNoise2) + ", " + toml_float(kNoise4) + "]  # on Y2 and Y4\n";
  for (const SwitchingLaw& law : kSwitchingLaws) {
    r += "\n[[model.law]]\n";
    r += "from = " + std::to_string(law.from) + "\nto = " + std::to_string(law.to) + "\n";
    r += "rate = " + toml_float(S.V(law.from, law.to)) + "\n";
    r += "amplitude = " + toml_float(law.amplitude) + "\ndecay = " + toml_float(law.decay) + "\n";
  }
  return r;
}

}  // namespace rsmc
