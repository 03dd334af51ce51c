/*
 * Turns a TOML model file into a linear model and a choice of densities, or refuses it with a
 * message that names the path and, where known, the line and key. The text is read and scanned for
 * size, nesting and key length before toml++ parses it, and the parsed tree then goes one of two
 * ways. The system's form overwrites a default Model, which linear_of converts, while the general
 * form is read by General in steps that share its growing model. Each refusal ends in a call that
 * does not return, so the code after a check relies on what was checked. The readers hold
 * references into the path and the parsed tree, which must both outlive them.
 */
#include "input/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "base/diagnostics.h"
#include "run/start_up.h"

namespace rsmc {

namespace {

// Holds the path by reference, so the string must live as long as the reader and as any General
// that refers to it.
struct Reader {
  const std::string& path;

  // The path and key are escaped here but WHY is inserted as it stands, so a caller that quotes
  // text from the file in WHY must escape it first, or have checked its characters as names()
  // does.
  [[noreturn]] void refuse(const toml::node& at, const std::string& key, const std::string& why) const {
    refuse_run(escaped(path) + ":" + std::to_string(at.source().begin.line) + ": " + escaped(key) + ": " + why);
  }

  // An integer counts as a number, so 1 and 1.0 read alike, while a quoted "1" is refused.
  double number(const toml::node& n, const std::string& key, bool signed_ok) const {
    const std::optional<double> v = n.is_integer() || n.is_floating_point() ? n.value<double>() : std::nullopt;
    if (!v) refuse(n, key, "not a number");
    // TOML has inf and nan as floats. The test comes before the one for sign because a nan
    // compares false with 0 and would pass it.
    if (!std::isfinite(*v)) refuse(n, key, "not a finite number");
    if (!signed_ok && *v < 0.0) refuse(n, key, "negative");
    return *v;
  }

  // Fills exactly COUNT elements of OUT, which must have room for them. The length is checked
  // before the first write, and elements past COUNT keep what they held.
  void numbers(const toml::node& n, const std::string& key, double* out, int count, bool signed_ok) const {
    const toml::array* a = n.as_array();
    if (a == nullptr || static_cast<int>(a->size()) != count)
      refuse(n, key, "not an array of " + std::to_string(count) + " numbers");
    for (int i = 0; i < count; ++i) out[i] = number(*a->get(static_cast<std::size_t>(i)), key, signed_ok);
  }

  // The result counts from 1, which leaves 0 free for system_keys to mean that no structure was
  // given.
  int structure(const toml::node& n, const std::string& key) const {
    const std::optional<std::int64_t> v = n.is_integer() ? n.value<std::int64_t>() : std::nullopt;
    if (!v || *v < 1 || *v > kStructures) refuse(n, key, "not a structure 1.." + std::to_string(kStructures));
    return static_cast<int>(*v);
  }
};

// The parser's description of an error with its own escapes of the characters it quotes (\n,
// \uXXXX, \UXXXXXXXX; \" and \\ in a key it quotes) undone, so that they are escaped once, as in
// every other message.
std::string parser_words(std::string_view description) {
  // The order matters: a letter's index here picks the character at the same index in the string
  // literal below, so t at index 1 gives the tab at index 1. Change both together.
  static constexpr const char* kShort = "btnfr\"\\";
  std::string out;
  for (std::size_t i = 0; i < description.size(); ++i) {
    const char c = description[i];
    // A backslash that ends the text gets '\0' as its next character. The branch below excludes
    // that value itself, because strchr would find the terminator of kShort and count it as a
    // match.
    const char next = i + 1 < description.size() ? description[i + 1] : '\0';
    const std::size_t digits = next == 'u' ? 4 : next == 'U' ? 8 : 0;
    if (c == '\\' && next != '\0' && std::strchr(kShort, next) != nullptr) {
      out += "\b\t\n\f\r\"\\"[std::strchr(kShort, next) - kShort];
      ++i;
    } else if (c == '\\' && digits > 0 && i + 2 + digits <= description.size() &&
               description.substr(i + 2, digits).find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos) {
      const unsigned long code = std::stoul(std::string(description.substr(i + 2, digits)), nullptr, 16);
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
      i += 1 + digits;
    } else {
      out += c;
    }
  }
  return out;
}

// For a refusal that has no TOML node to take a line from. Where the line is known from the scan,
// the caller appends it to PATH.
[[noreturn]] void refuse_file(const std::string& path, const std::string& why) {
  refuse_run(escaped(path) + ": " + why);
}

// The last byte of the string that opens at TEXT[START], as TOML reads it: basic ("...", with
// backslash escapes) or literal ('...'), on one line, or multi-line between three quotes, which may
// close with up to two more quotes of the string's own ("""a"""" is a followed by one quote). LINE
// counts the line ends inside. A string never closed ends with the text (or its line), where the
// parser refuses it.
std::size_t string_end(const std::string& text, std::size_t start, int& line) {
  const char quote = text[start];
  const bool basic = quote == '"';
  // An empty string "" is not taken for a multi-line one, since its two quotes are not followed by
  // a third. The loop then finds the closing quote at once.
  const bool multi = text.compare(start, 3, std::string(3, quote)) == 0;
  std::size_t i = start + (multi ? 3 : 1);
  for (; i < text.size(); ++i) {
    if (text[i] == '\n') {
      // Stops one byte before the line end, so that the caller's loop meets the line end itself,
      // counts it and starts a new key there. For the same reason the escaped line end below
      // returns the backslash.
      if (!multi) return i - 1;
      ++line;
    } else if (basic && text[i] == '\\') {
      // An escaped line end continues a multi-line string; in any other it is the parser's error.
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        if (!multi) return i;
        // Counted here because the step past the escaped character jumps over this line end, and
        // the test at the top of the loop does not see it.
        ++line;
      }
      ++i;
    } else if (text[i] == quote && !multi) {
      return i;
    } else if (text[i] == quote && text.compare(i, 3, std::string(3, quote)) == 0) {
      i += 2;
      // Takes in up to two quotes beyond the closing three. For """a"""" the closing run starts at
      // index 4, i becomes 6, and one more quote moves it to 7, the last byte. Without this the
      // spare quote would open a new string.
      for (int more = 0; more < 2 && i + 1 < text.size() && text[i + 1] == quote; ++more) ++i;
      return i;
    }
  }
  return text.size() - 1;
}

// The text of the model file PATH, read before the parser sees it: a regular file of at most
// kMostModelBytes, no key of more than kMostKeyParts parts and nothing nested deeper than
// kMostNesting, so that no file can exhaust the parser's recursion.
std::string model_text(const std::string& path) {
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting for one, so that the test of
  // the file's type below is reached.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A socket cannot be opened at all: named for what it is, as a pipe or a device is.
    const int why = errno;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) refuse_file(path, "not a regular file");
    refuse_file(path, std::strerror(why));
  }
  // Asked of the open descriptor and not of the path, so the answer is about the very file that is
  // read, even if the path has come to name another.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    refuse_file(path, "not a regular file");
  }
  // Refuses early on the size the file states. The count of bytes read is tested again below,
  // since a file may state less than it holds or grow in the meantime.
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
    // A signal that interrupts the read is no failure: nothing was taken, and the same read is
    // tried again.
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
  // The buffer has room for one byte more than the limit. Filling that byte shows that the file is
  // too large, without reading the rest of it.
  if (got > static_cast<std::size_t>(kMostModelBytes))
    refuse_file(path, "larger than " + std::to_string(kMostModelBytes) + " bytes");
  text.resize(got);

  // Outside strings and comments: the brackets and braces open at once, and the dotted parts of each
  // key (at the start of a line, in a table's header, after { or after a , inside braces).
  std::vector<char> open;
  // The line is counted by hand because the parser has not run yet, and it serves only the two
  // refusals below. DOTS counts the dots of the current key.
  int line = 1, dots = 0;
  bool in_key = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      // Inside an open bracket or brace a line end starts no new key: the elements of an array
      // spread over several lines are still values, and their decimal points must not count as
      // dots of a key.
      if (open.empty()) in_key = true, dots = 0;
    } else if (c == '"' || c == '\'') {
      // Jumps to the string's last byte, so that brackets, dots, # and = inside it are not taken
      // for syntax. This holds for quoted parts of a key as well.
      i = string_end(text, i, line);
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '=') {
      // From here on a dot belongs to a value, such as the decimal point in 0.5, until a new key
      // starts.
      in_key = false;
    } else if (c == '.' && in_key) {
      // A key has one part more than it has dots: a.b.c has two dots and three parts. Refusing
      // when the dots reach kMostKeyParts therefore allows exactly that many parts.
      if (++dots >= kMostKeyParts)
        refuse_file(path + ":" + std::to_string(line), "a key of more than " + std::to_string(kMostKeyParts) + " parts");
    } else if (c == '[' || c == '{') {
      // The brackets of a table's header are counted too, so [[law]] reaches a depth of 2 and is
      // back at 0 by the end of its line. An opening [ leaves in_key alone: it stays true in a
      // header and false in a value.
      open.push_back(c);
      if (static_cast<int>(open.size()) > kMostNesting)
        refuse_file(path + ":" + std::to_string(line), "nested deeper than " + std::to_string(kMostNesting));
      if (c == '{') in_key = true, dots = 0;
    } else if ((c == ']' || c == '}') && !open.empty()) {
      // What follows a closed inline table or array is a value's end, not a key.
      if (c == '}') in_key = false;
      // The kind of bracket closed is not compared with the kind opened. A mismatch, or a closing
      // one with nothing open, is left to the parser.
      open.pop_back();
    } else if (c == ',' && !open.empty() && open.back() == '{') {
      // Only directly inside braces does a comma lead to a key. In { a = [1.5, 2.5], b = 1 } the
      // first comma has [ on top of the stack and is passed over, while the second starts the key
      // b.
      in_key = true, dots = 0;
    }
  }
  return text;
}

// The model of a file in the system's keys, the system's values for what it leaves out.
Model system_keys(const toml::table& file, const Reader& r, double horizon) {
  // Starts from the system's values, and each key present overwrites its own part, so a file
  // without keys gives the system's model unchanged.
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
      // An empty array has no tables and so fails is_array_of_tables, yet it is accepted: law = []
      // asks for a model without switching.
      if (laws == nullptr || (!laws->empty() && !laws->is_array_of_tables()))
        r.refuse(node, key, "not an array of tables [[law]]");
      // Keeps the writes to m.laws within its fixed size. The loop below adds at most one law for
      // each entry.
      if (laws->size() > std::size(m.laws)) r.refuse(node, key, "more laws than switches between structures");
      // The key law replaces the system's laws as a whole. They are not merged with those of the
      // file.
      m.law_count = 0;
      std::set<std::pair<int, int>> seen;
      for (const toml::node& entry : *laws) {
        const toml::table& t = *entry.as_table();
        // The values 0 and -1 stand for a field not given. They cannot come from the file, since
        // structure() returns 1 or more and number() refuses a negative here. The decay starts at
        // 0, its default.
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

// These must match the keys that system_keys handles. read_model_file goes by the two lists to
// tell the forms apart, and a key in neither is refused as unknown.
const char* const kSystemKeys[] = {"initial_structure", "initial_mean", "initial_sd", "forcing",
                                   "forcing_factor",    "noise",        "law"};
const char* const kGeneralKeys[] = {"components", "structures", "noises", "initial", "dynamics", "switch", "densities"};

template <std::size_t N>
bool one_of(std::string_view key, const char* const (&keys)[N]) {
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

// A name of a component or structure: 1 to 31 bytes of letters, digits and _ - . +
bool is_name(std::string_view s) {
  // The limit counts the terminating zero, hence >=: a name that passes fits its char array whole
  // and is not cut by snprintf.
  if (s.empty() || s.size() >= static_cast<std::size_t>(kMostNameBytes)) return false;
  for (const char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.' || c == '+'))
      return false;
  return true;
}

// A whole number in decimal digits, 1..most, or 0.
int number_named(std::string_view s, int most) {
  // At most two digits, so stoi cannot overflow. A leading zero is accepted, so "07" gives 7, and
  // "00" gives 0, which means none.
  if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  const int v = std::stoi(std::string(s));
  return v >= 1 && v <= most ? v : 0;
}

// The reader of a file in the general form, filling the linear model and the densities in the
// order each needs the one before: sizes, initial law, dynamics, switches, densities.
struct General {
  const Reader& r;
  const toml::table& file;
  // The first four fields are set by position where General is made. The horizon and the step are
  // both doubles, so exchanging them would compile without a word.
  double horizon;
  double step;
  LinearModel m{};
  DensityChoice densities{};

  double number(const toml::node& n, const std::string& key, bool signed_ok) const { return r.number(n, key, signed_ok); }

  // WHAT completes the message after "not ", so it is phrased as a noun, such as "a number 1..4".
  // The range is tested in 64 bits before the value is narrowed to int.
  int whole(const toml::node& n, const std::string& key, int low, int high, const std::string& what) const {
    const std::optional<std::int64_t> v = n.is_integer() ? n.value<std::int64_t>() : std::nullopt;
    if (!v || *v < low || *v > high) r.refuse(n, key, "not " + what);
    return static_cast<int>(*v);
  }

  // Returns a reference into the parsed tree, valid for as long as the tree is.
  const toml::table& table(const toml::node& n, const std::string& key) const {
    if (!n.is_table()) r.refuse(n, key, "not a table");
    return *n.as_table();
  }

  // Every key of T among KNOWN, else the first other refused.
  void only(const toml::table& t, const std::string& prefix, std::initializer_list<std::string_view> known) const {
    for (auto&& [name, node] : t) {
      bool found = false;
      for (const std::string_view k : known) found = found || name.str() == k;
      if (!found) r.refuse(node, prefix + std::string(name.str()), "unknown key");
    }
  }

  // The names of components or structures: an array of names or their number N (then PREFIX1..PREFIXN).
  int names(const toml::node& n, const std::string& key, char (&to)[kMostComponents][kMostNameBytes], int most,
            const char* prefix) const {
    const std::string sizes = "1.." + std::to_string(most);
    if (n.is_integer()) {
      const int count = whole(n, key, 1, most, "a number " + sizes);
      // With the prefix y and the number 3 the names are y1, y2 and y3. Structures have an empty
      // prefix, so theirs are 1, 2 and 3.
      for (int i = 0; i < count; ++i) std::snprintf(to[i], sizeof to[i], "%s%d", prefix, i + 1);
      return count;
    }
    const toml::array* a = n.as_array();
    if (a == nullptr || a->empty() || a->size() > static_cast<std::size_t>(most))
      r.refuse(n, key, "not an array of " + sizes + " names, nor their number");
    std::set<std::string> seen;
    for (std::size_t i = 0; i < a->size(); ++i) {
      const toml::node& e = *a->get(i);
      const std::optional<std::string> s = e.value<std::string>();
      // The type is tested first, because S is empty for a value that is not a string and must not
      // be dereferenced then.
      if (!e.is_string() || !is_name(*s))
        r.refuse(e, key, "not a name of 1 to 31 letters, digits, _ - . +");
      // Names are looked up by the first match, so a second one alike could not be reached. The
      // name has passed is_name and needs no escaping in the message.
      if (!seen.insert(*s).second) r.refuse(e, key, "the name " + *s + " twice");
      std::snprintf(to[i], sizeof to[i], "%s", s->c_str());
    }
    return static_cast<int>(a->size());
  }

  // Structure or component I (from 1) of COUNT named NAME, by name or else by its number; 0 for none.
  static int named(std::string_view name, const char (&names)[kMostComponents][kMostNameBytes], int count) {
    // Names go before numbers: with structures = ["2", "1"], the name 2 means the first structure.
    // The number serves only when no name matches.
    for (int i = 0; i < count; ++i)
      if (name == names[i]) return i + 1;
    return number_named(name, count);
  }

  int reference(const toml::node& n, const std::string& key, const char (&names)[kMostComponents][kMostNameBytes],
                int count, const char* what) const {
    // An integer is a position and a string is a name, with no fall-back from one to the other.
    // With structures = ["a", "b"], from = 1 is a, while from = "1" is refused.
    if (n.is_integer()) return whole(n, key, 1, count, "a " + std::string(what) + " 1.." + std::to_string(count));
    if (!n.is_string()) r.refuse(n, key, "not a " + std::string(what) + "'s name or number");
    const std::string s = *n.value<std::string>();
    for (int i = 0; i < count; ++i)
      if (s == names[i]) return i + 1;
    r.refuse(n, key, "no " + std::string(what) + " named " + escaped(s));
  }

  void matrix(const toml::node& n, const std::string& key, int rows, int cols,
              double (&out)[kMostComponents][kMostComponents]) const {
    const std::string shape = "not an array of " + std::to_string(rows) + " rows of " + std::to_string(cols) + " numbers";
    const toml::array* a = n.as_array();
    // The count of rows, and below it that of each row's columns, is checked before writing.
    // Elements of OUT outside ROWS by COLS are left as they were.
    if (a == nullptr || static_cast<int>(a->size()) != rows) r.refuse(n, key, shape);
    for (int i = 0; i < rows; ++i) {
      const toml::node& row = *a->get(static_cast<std::size_t>(i));
      const toml::array* ra = row.as_array();
      if (ra == nullptr || static_cast<int>(ra->size()) != cols) r.refuse(row, key, shape);
      for (int j = 0; j < cols; ++j) out[i][j] = number(*ra->get(static_cast<std::size_t>(j)), key, true);
    }
  }

  // Compares the elements exactly, so a matrix must be written with the same number on both sides
  // of its diagonal. Of psd_factor only the verdict is used, and the factor L is dropped.
  void symmetric(const toml::node& n, const std::string& key, const double (&C)[kMostComponents][kMostComponents]) const {
    for (int i = 0; i < m.n; ++i)
      for (int j = 0; j < i; ++j)
        if (C[i][j] != C[j][i]) r.refuse(n, key, "not symmetric");
    double L[kMostComponents][kMostComponents];
    if (!psd_factor(m.n, C, L)) r.refuse(n, key, "not positive semi-definite");
  }

  void sizes() {
    const toml::node* components = file.get("components");
    const toml::node* structures = file.get("structures");
    if (components == nullptr) r.refuse(file, "components", "missing: a model of the general form names its components or their number");
    if (structures == nullptr) r.refuse(file, "structures", "missing: a model of the general form names its structures or their number");
    static_assert(kMostStructures == kMostComponents, "the names of both are held alike");
    // The count of components comes before the noises, whose upper limit it is. The later steps
    // take the lengths of their arrays from n, K and r.
    m.n = names(*components, "components", m.component_name, kMostComponents, "y");
    m.K = names(*structures, "structures", m.structure_name, kMostStructures, "");
    m.r = 1;
    if (const toml::node* noises = file.get("noises"))
      m.r = whole(*noises, "noises", 1, m.n, "a number of noises 1.." + std::to_string(m.n) + " (the components)");
  }

  void initial() {
    // Without other word the run starts in the first structure, with independent components of
    // standard deviation 1. These defaults are set before the table is looked up, so they hold
    // when it is missing or leaves a key out.
    m.p0[0] = 1.0;
    for (int i = 0; i < m.n; ++i) m.sd0[i] = 1.0, m.R0[i][i] = 1.0;
    const toml::node* node = file.get("initial");
    if (node == nullptr) return;
    const toml::table& t = table(*node, "initial");
    only(t, "initial.", {"probabilities", "mean", "sd", "correlation", "covariance"});
    if (const toml::node* p = t.get("probabilities")) {
      r.numbers(*p, "initial.probabilities", m.p0, m.K, false);
      double sum = 0.0;
      for (int k = 0; k < m.K; ++k) sum += m.p0[k];
      // The tolerance is for rounding in the sum, not for shortened figures: 0.333 three times
      // sums to 0.999 and is refused. The negated comparison also refuses a sum that is not
      // finite.
      if (!(std::fabs(sum - 1.0) <= 1e-12)) r.refuse(*p, "initial.probabilities", "sums to " + toml_float(sum) + ", not 1");
    }
    if (const toml::node* mean = t.get("mean")) r.numbers(*mean, "initial.mean", m.m0, m.n, true);
    const toml::node* covariance = t.get("covariance");
    // A covariance fixes both the deviations and the correlation, so either of them beside it
    // would be a second statement of the same thing. A mean may be given with it.
    if (covariance != nullptr && (t.get("sd") != nullptr || t.get("correlation") != nullptr))
      r.refuse(*covariance, "initial.covariance", "given with sd or correlation, which it states itself");
    if (const toml::node* sd = t.get("sd")) r.numbers(*sd, "initial.sd", m.sd0, m.n, false);
    if (const toml::node* correlation = t.get("correlation")) {
      double R[kMostComponents][kMostComponents] = {};
      matrix(*correlation, "initial.correlation", m.n, m.n, R);
      for (int i = 0; i < m.n; ++i)
        if (R[i][i] != 1.0) r.refuse(*correlation, "initial.correlation", "a diagonal element is not 1");
      symmetric(*correlation, "initial.correlation", R);
      // Copied only once the diagonal, the symmetry and the definiteness have passed. R has the
      // full size of R0, so the copy also clears what lies beyond n.
      std::memcpy(m.R0, R, sizeof R);
    }
    if (covariance != nullptr) {
      double C[kMostComponents][kMostComponents] = {};
      matrix(*covariance, "initial.covariance", m.n, m.n, C);
      for (int i = 0; i < m.n; ++i)
        if (C[i][i] < 0.0) r.refuse(*covariance, "initial.covariance", "a negative variance");
      symmetric(*covariance, "initial.covariance", C);
      // Splits the covariance into deviations and correlations. For [[4, 1], [1, 1]] the
      // deviations are 2 and 1 and the correlation is 1 / (2 · 1) = 0.5. All deviations are
      // computed first, since element i, j needs both.
      for (int i = 0; i < m.n; ++i) m.sd0[i] = std::sqrt(C[i][i]);
      // A component of zero variance would divide by zero. Its correlations with the others are
      // set to 0 and its diagonal element to 1.
      for (int i = 0; i < m.n; ++i)
        for (int j = 0; j < m.n; ++j)
          m.R0[i][j] = i == j ? 1.0 : m.sd0[i] > 0.0 && m.sd0[j] > 0.0 ? C[i][j] / (m.sd0[i] * m.sd0[j]) : 0.0;
    }
  }

  void terms(const toml::node& n, const std::string& key, Dynamics& d) const {
    const toml::array* a = n.as_array();
    if (a == nullptr) r.refuse(n, key, "not an array of forcing terms {phi = ..., c = [...]}");
    if (a->size() > static_cast<std::size_t>(kMostTerms)) r.refuse(n, key, "more than " + std::to_string(kMostTerms) + " terms");
    // Overwrites the number of terms in D. Terms inherited from the common table are thus replaced
    // and not added to, and forcing = [] in a structure's table removes them.
    d.terms = static_cast<int>(a->size());
    for (int q = 0; q < d.terms; ++q) {
      const toml::node& e = *a->get(static_cast<std::size_t>(q));
      if (!e.is_table()) r.refuse(e, key, "not a forcing term {phi = ..., c = [...]}");
      const toml::table& t = *e.as_table();
      only(t, key + ".", {"phi", "omega", "d", "c"});
      ForcingTerm term;
      const toml::node* phi = t.get("phi");
      const std::optional<std::string> shape = phi != nullptr ? phi->value<std::string>() : std::nullopt;
      if (phi == nullptr) r.refuse(e, key, "a term needs phi and c");
      if (!phi->is_string() || (*shape != "1" && *shape != "cos" && *shape != "sin" && *shape != "exp"))
        r.refuse(*phi, key + ".phi", "not one of \"1\", \"cos\", \"sin\", \"exp\"");
      term.shape = *shape == "cos" ? Shape::cos : *shape == "sin" ? Shape::sin : *shape == "exp" ? Shape::exp : Shape::one;
      // The name of the one parameter the shape takes: d for exp, omega for cos and sin, none for
      // "1". The loop below refuses the other, so that a misplaced parameter is not silently
      // ignored.
      const char* rate = term.shape == Shape::exp ? "d" : term.shape == Shape::one ? nullptr : "omega";
      for (const char* other : {"omega", "d"})
        if (const toml::node* o = t.get(other); o != nullptr && (rate == nullptr || std::strcmp(rate, other) != 0))
          r.refuse(*o, key + "." + other, "not a parameter of phi = \"" + *shape + "\"");
      if (rate != nullptr) {
        const toml::node* v = t.get(rate);
        if (v == nullptr) r.refuse(e, key, "a term of phi = \"" + *shape + "\" needs " + rate);
        term.rate = number(*v, key + "." + rate, true);
      }
      const toml::node* c = t.get("c");
      if (c == nullptr) r.refuse(e, key, "a term needs phi and c");
      // One coefficient for each component, hence m.n, which sizes() must have set.
      r.numbers(*c, key + ".c", term.c, m.n, true);
      d.term[q] = term;
    }
  }

  // The fields of one [dynamics] table into D; the structures' own tables are read by the caller.
  void fields(const toml::table& t, const std::string& prefix, Dynamics& d, bool structures_inside) const {
    for (auto&& [name, node] : t) {
      const std::string key = prefix + "." + std::string(name.str());
      // In the common table a nested table is a structure's own, whatever its name. In a
      // structure's table the flag is false, so a nested table is refused under its key.
      if (structures_inside && node.is_table()) continue;
      if (name == "drift")
        matrix(node, key, m.n, m.n, d.A);
      else if (name == "noise")
        matrix(node, key, m.n, m.r, d.G);
      else if (name == "forcing")
        terms(node, key, d);
      else if (name == "factor")
        d.factor = number(node, key, true);
      else
        r.refuse(node, key, "unknown key");
    }
  }

  void dynamics() {
    Dynamics base;
    const toml::node* node = file.get("dynamics");
    const toml::table* t = node != nullptr ? &table(*node, "dynamics") : nullptr;
    // The common fields must be complete before they are copied to every structure in the next
    // line. A structure's table then replaces only the fields it names and keeps the others.
    if (t != nullptr) fields(*t, "dynamics", base, true);
    for (int k = 0; k < m.K; ++k) m.in[k] = base;
    if (t == nullptr) return;
    // In the file's order, so that of two tables for one structure the second is refused.
    std::vector<std::pair<std::string, const toml::node*>> tables;
    for (auto&& [name, child] : *t)
      if (child.is_table()) tables.emplace_back(std::string(name.str()), &child);
    const auto at = [](const toml::node* n) { return std::pair{n->source().begin.line, n->source().begin.column}; };
    // A toml++ table is iterated in the order of its keys, not of the file, so the tables are
    // sorted by line and, on one line, by column.
    std::sort(tables.begin(), tables.end(), [&](const auto& x, const auto& y) { return at(x.second) < at(y.second); });
    std::set<int> seen;
    for (const auto& [name, node_of] : tables) {
      const toml::node& child = *node_of;
      const std::string key = "dynamics." + name;
      const int k = named(name, m.structure_name, m.K);
      if (k == 0) r.refuse(child, key, "no structure named " + escaped(name));
      // Two different keys can mean one structure. If the first structure is named a, both
      // [dynamics.a] and [dynamics.1] lead to it, so the check is on the number and not on the
      // key.
      if (!seen.insert(k).second) r.refuse(child, key, "a second table for structure " + std::string(m.structure_name[k - 1]));
      fields(*child.as_table(), key, m.in[k - 1], false);
    }
  }

  void switches() {
    const toml::node* node = file.get("switch");
    // Without the key the laws stay as the model was created, and an empty array has the same
    // effect.
    if (node == nullptr) return;
    const toml::array* laws = node->as_array();
    if (laws == nullptr || (!laws->empty() && !laws->is_array_of_tables()))
      r.refuse(*node, "switch", "not an array of tables [[switch]]");
    std::set<std::pair<int, int>> seen;
    for (const toml::node& entry : *laws) {
      const toml::table& t = *entry.as_table();
      only(t, "switch.", {"from", "to", "c", "a", "d", "bound"});
      const toml::node* from = t.get("from");
      const toml::node* to = t.get("to");
      if (from == nullptr || to == nullptr) r.refuse(entry, "switch", "a switch needs from and to");
      const int k = reference(*from, "switch.from", m.structure_name, m.K, "structure");
      const int j = reference(*to, "switch.to", m.structure_name, m.K, "structure");
      if (k == j) r.refuse(entry, "switch", "a switch must lead to another structure");
      if (!seen.insert({k, j}).second) r.refuse(entry, "switch", "a second switch for the same pair");
      Law law;
      if (const toml::node* c = t.get("c")) law.c = number(*c, "switch.c", false);
      if (const toml::node* a = t.get("a")) law.a = number(*a, "switch.a", false);
      // Unlike c and a, d may be negative, which makes the law grow with time. This is why its
      // size is judged over the whole of [0, horizon] below.
      if (const toml::node* d = t.get("d")) law.d = number(*d, "switch.d", true);
      std::string shown = toml_float(law.c);
      // The sign is written with exp and the magnitude after it, so a d of -0.5 is shown as growth
      // by 0.5 and not with two minus signs.
      shown.append(" + ").append(toml_float(law.a)).append(law.d < 0.0 ? "·exp(" : "·exp(-");
      shown.append(toml_float(std::fabs(law.d))).append("·t)");
      const double most = law.most(horizon);
      // A growing exponential can overflow within the horizon. This is refused before the value
      // can become the bound.
      if (!std::isfinite(most)) r.refuse(entry, "switch", "the law " + shown + " is not finite on [0, " + toml_float(horizon) + "]");
      // Without a bound in the file the law's own largest value serves. A bound given may be
      // larger than that but not smaller.
      law.bound = most;
      if (const toml::node* bound = t.get("bound")) {
        law.bound = number(*bound, "switch.bound", false);
        if (most > law.bound)
          r.refuse(entry, "switch", "the law " + shown + " exceeds its bound " + toml_float(law.bound) + " on [0, " +
                                        toml_float(horizon) + "]");
      }
      // A law that never fires is no switch: bound 0 says so, whatever else it was given.
      m.law[k - 1][j - 1] = law.bound == 0.0 ? Law{} : law;
    }
  }

  void density_choice() {
    // The defaults come first and each key present replaces its own part. They depend on the
    // number of components, so the sizes must be known by now.
    densities = default_densities(m, horizon, step);
    const toml::node* node = file.get("densities");
    if (node == nullptr) return;
    const toml::table& t = table(*node, "densities");
    only(t, "densities.", {"components", "window", "cells", "instants"});
    if (const toml::node* c = t.get("components")) {
      const toml::array* a = c->as_array();
      if (a == nullptr || a->empty() || static_cast<int>(a->size()) > m.n)
        r.refuse(*c, "densities.components", "not an array of 1.." + std::to_string(m.n) + " components");
      std::set<int> seen;
      densities.count = static_cast<int>(a->size());
      for (int q = 0; q < densities.count; ++q) {
        const toml::node& e = *a->get(static_cast<std::size_t>(q));
        const int i = reference(e, "densities.components", m.component_name, m.n, "component");
        if (!seen.insert(i).second) r.refuse(e, "densities.components", "the component " + std::string(m.component_name[i - 1]) + " twice");
        // Kept in the order of the file and counted from 1, as in default_densities.
        densities.component[q] = i;
      }
    }
    if (const toml::node* w = t.get("window")) {
      double lohi[2];
      r.numbers(*w, "densities.window", lohi, 2, true);
      if (!(lohi[0] < lohi[1])) r.refuse(*w, "densities.window", "not [lo, hi] with lo < hi");
      densities.lo = lohi[0], densities.hi = lohi[1];
    }
    if (const toml::node* cells = t.get("cells"))
      densities.cells = whole(*cells, "densities.cells", 1, kMostDensityCells, "a number of cells 1.." + std::to_string(kMostDensityCells));
    if (const toml::node* at = t.get("instants")) {
      const toml::array* a = at->as_array();
      if (a == nullptr || a->empty() || a->size() > static_cast<std::size_t>(kMostDensityInstants))
        r.refuse(*at, "densities.instants", "not an array of 1.." + std::to_string(kMostDensityInstants) + " times");
      const int steps = grid_steps(step, horizon);
      // Below every index of the grid, so that the first instant may be 0.
      int last = -1;
      densities.instants = static_cast<int>(a->size());
      for (int q = 0; q < densities.instants; ++q) {
        const toml::node& e = *a->get(static_cast<std::size_t>(q));
        const double t_q = number(e, "densities.instants", false);
        if (t_q > horizon) r.refuse(e, "densities.instants", toml_float(t_q) + " is beyond the horizon " + toml_float(horizon));
        // A decimal step is seldom exact in binary: 0.3 / 0.1 gives 2.9999999999999996. The
        // nearest whole number, 3, is taken as the index, and the distance to it is held against
        // kGridTolerance times 3.
        const double quotient = t_q / step;
        const double nearest = std::nearbyint(quotient);
        // A tolerance relative to the index would be zero at index 0, so there the time is
        // measured against the step instead.
        const bool on_grid = nearest == 0.0 ? t_q <= 1e-9 * step : std::fabs(quotient - nearest) <= kGridTolerance * nearest;
        if (!on_grid || nearest > steps)
          r.refuse(e, "densities.instants", toml_float(t_q) + " is not a point of the grid of step " + toml_float(step));
        // Compares grid indices and not times, so two slightly different times that fall on the
        // same grid point are refused as well.
        if (static_cast<int>(nearest) <= last) r.refuse(e, "densities.instants", "not increasing");
        last = static_cast<int>(nearest);
        // The time is kept as the file wrote it and is not moved onto the grid point.
        densities.at[q] = t_q;
      }
    }
  }
};

}  // namespace

DensityChoice default_densities(const LinearModel& model, double horizon, double step) {
  DensityChoice d;
  d.count = model.n;
  for (int i = 0; i < model.n; ++i) d.component[i] = i + 1;
  const int steps = grid_steps(step, horizon);
  d.instants = 6;
  // Multiplies before it divides, as i / 5 alone would be 0 for every i below 5. With 12 steps the
  // indices are 0, 2, 4, 7, 9 and 12, so each instant is a grid point and the last is the end of
  // the grid.
  for (int i = 0; i <= 5; ++i) d.at[i] = ((i * steps) / 5) * step;
  return d;
}

toml::table read_toml_file(const std::string& path) {
  // The scan has to come before the parse, since it bounds the nesting that the parser follows by
  // recursion.
  const std::string text = model_text(path);
  try {
    return toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    // The parser's own escapes are undone before escaped() is applied. Otherwise a backslash it
    // had written would itself be escaped and shown twice.
    refuse_run(escaped(path) + ":" + std::to_string(e.source().begin.line) + ": " + escaped(parser_words(e.description())));
  }
}

// The horizon and the step are needed while reading: laws are checked over [0, horizon], and the
// instants of the densities must lie on the grid of the step.
ModelFile read_model_file(const std::string& path, double horizon, double step) {
  const toml::table file = read_toml_file(path);
  const Reader r{path};
  // The form is the first key's, in the file's order; a key of the other form is refused.
  const toml::node* first[2] = {nullptr, nullptr};
  // Index 0 is the system's form and index 1 the general one, here and in FIRST. A key of neither
  // form is passed over for now and refused by the reader of the form chosen.
  std::string first_key[2];
  const auto at = [](const toml::node* n) { return std::pair{n->source().begin.line, n->source().begin.column}; };
  for (auto&& [name, node] : file) {
    const int form = one_of(name.str(), kGeneralKeys) ? 1 : one_of(name.str(), kSystemKeys) ? 0 : -1;
    if (form < 0) continue;
    // The table is iterated by key, so the first key of a form in the file has to be found by
    // comparing positions.
    if (first[form] == nullptr || at(&node) < at(first[form])) first[form] = &node, first_key[form] = name.str();
  }
  if (first[0] != nullptr && first[1] != nullptr) {
    const bool general_first = at(first[1]) < at(first[0]);
    // The form whose first key comes later is the one refused, at that key, so the message points
    // to where the file departs from its own beginning.
    const int late = general_first ? 0 : 1;
    r.refuse(*first[late], first_key[late],
             general_first ? "a key of the system's form in a model file of the general form"
                           : "a key of the general form in a model file of the system's form");
  }
  // Taken when no key of the general form is present, so an empty file comes here too and gives
  // the system's model.
  if (first[1] == nullptr) {
    const LinearModel linear = linear_of(system_keys(file, r, horizon));
    return ModelFile{linear, default_densities(linear, horizon, step)};
  }
  for (auto&& [name, node] : file)
    if (!one_of(name.str(), kGeneralKeys)) r.refuse(node, std::string(name.str()), "unknown key");
  General g{r, file, horizon, step};
  // The order is fixed: initial() needs the counts, dynamics() and switches() also the structures'
  // names, and density_choice() the components' names.
  g.sizes();
  g.initial();
  g.dynamics();
  g.switches();
  g.density_choice();
  return ModelFile{g.m, g.densities};
}

}  // namespace rsmc
