#include "input/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "base/diagnostics.h"

namespace rsmc {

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

namespace {

std::string toml_floats(const double* x, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ", ";
    s += toml_float(x[i]);
  }
  return s + "]";
}

struct Reader {
  const std::string& path;

  [[noreturn]] void refuse(const toml::node& at, const std::string& key, const std::string& why) const {
    refuse_run(escaped(path) + ":" + std::to_string(at.source().begin.line) + ": " + escaped(key) + ": " + why);
  }

  double number(const toml::node& n, const std::string& key, bool signed_ok) const {
    const std::optional<double> v = n.is_integer() || n.is_floating_point() ? n.value<double>() : std::nullopt;
    if (!v) refuse(n, key, "not a number");
    if (!std::isfinite(*v)) refuse(n, key, "not a finite number");
    if (!signed_ok && *v < 0.0) refuse(n, key, "negative");
    return *v;
  }

  void numbers(const toml::node& n, const std::string& key, double* out, int count, bool signed_ok) const {
    const toml::array* a = n.as_array();
    if (a == nullptr || static_cast<int>(a->size()) != count)
      refuse(n, key, "not an array of " + std::to_string(count) + " numbers");
    for (int i = 0; i < count; ++i) out[i] = number(*a->get(static_cast<std::size_t>(i)), key, signed_ok);
  }

  int structure(const toml::node& n, const std::string& key) const {
    const std::optional<std::int64_t> v = n.is_integer() ? n.value<std::int64_t>() : std::nullopt;
    if (!v || *v < 1 || *v > kStructures) refuse(n, key, "not a structure 1.." + std::to_string(kStructures));
    return static_cast<int>(*v);
  }
};

[[noreturn]] void refuse_file(const std::string& path, const std::string& why) {
  refuse_run(escaped(path) + ": " + why);
}

// The text of the model file PATH, read before the parser sees it: a regular file of at most
// kMostModelBytes, no key of more than kMostKeyParts parts and nothing nested deeper than
// kMostNesting, so that no file can exhaust the parser's recursion.
std::string model_text(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) refuse_file(path, std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    refuse_file(path, "not a regular file");
  }
  if (st.st_size > kMostModelBytes) {
    close(fd);
    refuse_file(path, "larger than " + std::to_string(kMostModelBytes) + " bytes");
  }
  // Read to its end, not to the size it states: a file of the kernel's (/proc) states 0 bytes and
  // has more.
  std::string text(static_cast<std::size_t>(kMostModelBytes) + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int why = errno;
      close(fd);
      refuse_file(path, std::strerror(why));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got > static_cast<std::size_t>(kMostModelBytes))
    refuse_file(path, "larger than " + std::to_string(kMostModelBytes) + " bytes");
  text.resize(got);

  // Outside strings and comments: the brackets and braces open at once, and the dotted parts of each
  // key (at the start of a line, in a table's header, after { or after a , inside braces).
  std::vector<char> open;
  int line = 1, dots = 0;
  bool in_key = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      if (open.empty()) in_key = true, dots = 0;
    } else if (c == '"' || c == '\'') {
      // A string, basic or literal, on one line or between three quotes.
      const std::string end = text.compare(i, 3, std::string(3, c)) == 0 ? std::string(3, c) : std::string(1, c);
      for (i += end.size(); i < text.size() && text.compare(i, end.size(), end) != 0; ++i) {
        if (text[i] == '\n') ++line;
        if (c == '"' && text[i] == '\\') ++i;
      }
      i += end.size() - 1;
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '=') {
      in_key = false;
    } else if (c == '.' && in_key) {
      if (++dots >= kMostKeyParts)
        refuse_file(path + ":" + std::to_string(line), "a key of more than " + std::to_string(kMostKeyParts) + " parts");
    } else if (c == '[' || c == '{') {
      open.push_back(c);
      if (static_cast<int>(open.size()) > kMostNesting)
        refuse_file(path + ":" + std::to_string(line), "nested deeper than " + std::to_string(kMostNesting));
      if (c == '{') in_key = true, dots = 0;
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
    } else if (c == ',' && !open.empty() && open.back() == '{') {
      in_key = true, dots = 0;
    }
  }
  return text;
}

}  // namespace

Model read_model_file(const std::string& path, double horizon) {
  const std::string text = model_text(path);
  toml::table file;
  try {
    file = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    refuse_run(escaped(path) + ":" + std::to_string(e.source().begin.line) + ": " + escaped(e.description()));
  }
  const Reader r{path};
  Model m;
  for (auto&& [name, node] : file) {
    const std::string key(name.str());
    if (key == "initial_structure") {
      m.initial_structure = r.structure(node, key);
    } else if (key == "initial_mean") {
      r.numbers(node, key, m.initial_mean, 4, true);
    } else if (key == "initial_sd") {
      r.numbers(node, key, m.initial_sd, 4, false);
    } else if (key == "forcing") {
      double ab[2];
      r.numbers(node, key, ab, 2, true);
      m.forcing_cos = ab[0];
      m.forcing_sin = ab[1];
    } else if (key == "forcing_factor") {
      r.numbers(node, key, m.factor, kStructures, true);
    } else if (key == "noise") {
      double sigma[2];
      r.numbers(node, key, sigma, 2, false);
      m.noise2 = sigma[0];
      m.noise4 = sigma[1];
    } else if (key == "law") {
      const toml::array* laws = node.as_array();
      if (laws == nullptr || (!laws->empty() && !laws->is_array_of_tables()))
        r.refuse(node, key, "not an array of tables [[law]]");
      if (laws->size() > std::size(m.laws)) r.refuse(node, key, "more laws than switches between structures");
      m.law_count = 0;
      std::set<std::pair<int, int>> seen;
      for (const toml::node& entry : *laws) {
        const toml::table& t = *entry.as_table();
        SwitchingLaw law{0, 0, -1.0, -1.0, 0.0};
        for (auto&& [field_name, field] : t) {
          const std::string field_key = "law." + std::string(field_name.str());
          if (field_name == "from")
            law.from = r.structure(field, field_key);
          else if (field_name == "to")
            law.to = r.structure(field, field_key);
          else if (field_name == "rate")
            law.rate = r.number(field, field_key, false);
          else if (field_name == "amplitude")
            law.amplitude = r.number(field, field_key, false);
          else if (field_name == "decay")
            law.decay = r.number(field, field_key, false);
          else
            r.refuse(field, field_key, "unknown key");
        }
        if (law.from == 0 || law.to == 0 || law.rate < 0.0 || law.amplitude < 0.0)
          r.refuse(entry, key, "a law needs from, to, rate and amplitude (decay defaults to 0)");
        if (law.from == law.to) r.refuse(entry, key, "a law must lead to another structure");
        if (!seen.insert({law.from, law.to}).second) r.refuse(entry, key, "a second law for the same switch");
        // The law is largest at t = 0, since it does not grow: thinning needs it under the rate.
        if (law.amplitude > law.rate)
          r.refuse(entry, key, "the law " + toml_float(law.amplitude) + "·exp(-" + toml_float(law.decay) +
                                   "·t) exceeds its rate " + toml_float(law.rate) + " on [0, " +
                                   toml_float(horizon) + "]");
        m.laws[m.law_count++] = law;
      }
    } else {
      r.refuse(node, key, "unknown key");
    }
  }
  return m;
}

std::string model_toml(const Model& m, const std::string& prefix) {
  std::string s = prefix.empty() ? "" : "[" + prefix + "]\n";
  s += "initial_structure = " + std::to_string(m.initial_structure) + "\n";
  s += "initial_mean = " + toml_floats(m.initial_mean, 4) + "\n";
  s += "initial_sd = " + toml_floats(m.initial_sd, 4) + "\n";
  const double ab[2] = {m.forcing_cos, m.forcing_sin};
  s += "forcing = " + toml_floats(ab, 2) + "  # a cos t + b sin t\n";
  s += "forcing_factor = " + toml_floats(m.factor, kStructures) + "  # c(L) for each structure\n";
  const double sigma[2] = {m.noise2, m.noise4};
  s += "noise = " + toml_floats(sigma, 2) + "  # on Y2 and Y4\n";
  // Without a law the key says so: left out, it would read back as the system's laws.
  if (m.law_count == 0) s += "law = []  # no switching\n";
  const std::string law_table = prefix.empty() ? "law" : prefix + ".law";
  for (int n = 0; n < m.law_count; ++n) {
    const SwitchingLaw& law = m.laws[n];
    s += "\n[[" + law_table + "]]  # amplitude·exp(-decay·t), candidates at the rate\n";
    s += "from = " + std::to_string(law.from) + "\nto = " + std::to_string(law.to) + "\n";
    s += "rate = " + toml_float(law.rate) + "\namplitude = " + toml_float(law.amplitude) + "\ndecay = " +
         toml_float(law.decay) + "\n";
  }
  return s;
}

}  // namespace rsmc
