#include "base/diagnostics.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "base/write_all.h"

namespace rsmc {
namespace {

struct Frame {
  std::uintptr_t pc;
  const char* function;  // as the debug information has it, or null
  const char* file;
  int line;
};

constexpr int kMaxFrames = 256;

struct Stack {
  Frame frames[kMaxFrames];
  int count = 0;
};

int collect_frame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto* stack = static_cast<Stack*>(data);
  if (stack->count == kMaxFrames) return 1;
  stack->frames[stack->count++] = {pc, function, file, line};
  return 0;
}

void ignore_error(void*, const char*, int) {}

std::string demangled(const char* function) {
  if (std::string_view(function).substr(0, 2) != "_Z") return function;
  int status = 0;
  char* text = abi::__cxa_demangle(function, nullptr, nullptr, &status);
  std::string name = status == 0 ? text : function;
  std::free(text);
  return name;
}

// Frames of the checking and reporting code itself are not listed: the listing begins with the
// routine that made the failing access or file operation. Depending on inlining and on the debug
// information, a frame's name is the bare routine name or the full (demangled) one.
bool is_machinery(const std::string& name) {
  static constexpr std::string_view parts[] = {
      "subscript_fail",  "file_fail",   "end_run_with_diagnostic", "call_stack_listing",
      "check_subscript", "rsmc::Array<", "rsmc::Fixed<", "ResultSet::fail", "abandon_temporaries", "report_failed_commit",
      "out_of_memory",
  };
  for (std::string_view p : parts)
    if (name.find(p) != std::string::npos) return true;
  return false;
}

// The routine as the system names it: no scopes, no parameter list, no clone suffix. Compilers
// differ in how much of "rsmc::(anonymous namespace)::Name(int, double)" the debug information
// gives.
std::string routine_name(std::string name) {
  // An optimised copy: "GIST(int, ...) [clone .constprop.0]".
  if (auto clone = name.find(" [clone "); clone != std::string::npos) name.resize(clone);
  if (name.ends_with(") const")) name.resize(name.size() - 6);
  if (name.ends_with(')')) {
    int depth = 0;
    for (std::size_t i = name.size(); i-- > 0;) {
      if (name[i] == ')') ++depth;
      if (name[i] == '(' && --depth == 0) {
        name.resize(i);
        break;
      }
    }
  }
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<' || name[i] == '(') ++depth;
    if (name[i] == '>' || name[i] == ')') --depth;
    if (depth == 0 && name[i] == ':' && name[i + 1] == ':') start = i + 2;
  }
  return name.substr(start);
}

std::string base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string fitted(const std::string& text, std::size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

void append_row(std::string& out, const Frame& f, const std::string& routine) {
  std::string image = "Unknown";
  std::uintptr_t address = f.pc;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(f.pc), &info) != 0) {
    if (info.dli_fname && info.dli_fname[0] != '\0') image = base_name(info.dli_fname);
    // Position-independent images: the address within the image is what stays put.
    address = f.pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  char pc[32];
  std::snprintf(pc, sizeof pc, "%08lX", static_cast<unsigned long>(address & 0xFFFFFFFFu));
  out += fitted(image, 17) + "  " + pc + "  ";
  if (f.function == nullptr) {
    out += fitted("Unknown", 17) + "  " + std::string(3, ' ') + "Unknown  Unknown\n";
    return;
  }
  char line[16];
  std::snprintf(line, sizeof line, "%10d", f.line);
  out += fitted(routine, 17) + "  " + line + "  " + (f.file ? base_name(f.file) : "Unknown") + "\n";
}

std::string call_stack_listing() {
  std::string out = fitted("Image", 19) + fitted("PC", 10) + fitted("Routine", 19) +
                    fitted("Line", 12) + fitted("Source", 19) + "\n";
  static Stack stack;
  stack.count = 0;
  backtrace_state* state = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
  if (state == nullptr) return out;
  backtrace_full(state, 0, collect_frame, ignore_error, &stack);
  bool in_machinery = true;
  for (int i = 0; i < stack.count; ++i) {
    const Frame& f = stack.frames[i];
    // The unwinder's mark for the end of the stack, not a call.
    if (f.pc == 0 || f.pc == ~std::uintptr_t{0}) continue;
    std::string name = f.function ? demangled(f.function) : std::string();
    if (in_machinery && f.function && is_machinery(name)) continue;
    in_machinery = false;
    append_row(out, f, routine_name(name));
  }
  return out;
}

// One diagnostic per run: a second thread that fails meanwhile waits here until the exit. The
// thread that holds it may take it again, when the listing of its diagnostic finds no memory.
std::recursive_mutex one_at_a_time;

[[noreturn]] void end_run_with_diagnostic(int number, std::string message) {
  one_at_a_time.lock();
  message += call_stack_listing();
  write_all(STDERR_FILENO, message);
  // Nothing waits to be written: the result files are replaced whole at the end, and their writer
  // removes its temporary files before it reports a failure.
  _exit(number);
}

// What the diagnostic of exhausted memory may need to form its listing; taken by one thread.
std::atomic<char*> memory_reserve{nullptr};
constexpr std::string_view kOutOfMemoryLine = "simlib: severe (41): insufficient virtual memory\n";

// Scopes of MemoryMayFail open on this thread.
thread_local int memory_may_fail = 0;
// This thread is forming the diagnostic of exhausted memory.
thread_local bool ending_out_of_memory = false;

// The handler stays in place for every thread: a thread that runs out of memory while another
// forms the diagnostic waits for the exit instead of finding no handler and aborting.
void out_of_memory() {
  if (memory_may_fail > 0) throw std::bad_alloc();
  if (ending_out_of_memory) {
    // Even the reserve did not suffice for the listing: the diagnostic's line alone.
    const std::lock_guard lock(one_at_a_time);
    write_all(STDERR_FILENO, kOutOfMemoryLine);
    _exit(kOutOfMemory);
  }
  ending_out_of_memory = true;
  delete[] memory_reserve.exchange(nullptr);
  end_run_with_diagnostic(kOutOfMemory, std::string(kOutOfMemoryLine));
}

}  // namespace

void subscript_fail(int kind, int position, const char* name, long value, long bound) {
  char line[256];
  std::snprintf(line, sizeof line,
                kind == 3 ? "simlib: severe (408): bnds: (%d): Subscript #%d of the array %s has "
                            "value %ld which is less than the lower bound of %ld\n"
                          : "simlib: severe (408): bnds: (%d): Subscript #%d of the array %s has "
                            "value %ld which is greater than the upper bound of %ld\n",
                kind, position, name, value, bound);
  // The subscript texts end with a line end of their own, to which the diagnostic adds one.
  end_run_with_diagnostic(408, std::string(line) + "\n");
}

namespace {

// The length of the UTF-8 sequence of one code point at the start of TEXT, or 0 where it is none:
// a stray or missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF.
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  // The second byte's range where the lead alone does not rule out overlong forms and surrogates.
  const unsigned char second = byte(1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string out;
  const auto escape = [&](unsigned char byte) {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    out += code;
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_length(text.substr(i));
    const auto byte = static_cast<unsigned char>(text[i]);
    // The C1 controls, U+0080..U+009F, are C2 80..C2 9F.
    const bool control = byte < 0x20 || byte == 0x7F || byte == '\\' ||
                         (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (length == 0 || control) {
      for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k) escape(static_cast<unsigned char>(text[i + k]));
      i += std::max<std::size_t>(length, 1);
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

void file_fail(int number, int unit, const char* path, const char* reason) {
  const char* text = "";
  switch (number) {
    case kPermissionDenied: text = "permission to access file denied"; break;
    case kOpenFailure: text = "open failure"; break;
    case kWriteError: text = "error during write"; break;
    case kWriteReadOnly: text = "write to READONLY file"; break;
    case kCloseError: text = "CLOSE error"; break;
  }
  std::string line = "simlib: severe (" + std::to_string(number) + "): " + text + ", unit " +
                     std::to_string(unit) + ", file " + escaped(path);
  if (reason != nullptr) line += std::string(": ") + reason;
  line += "\n";
  end_run_with_diagnostic(number, line);
}

void refuse_run(std::string_view text) {
  const std::string line = "rsmc: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::exit(2);
}

void end_runs_out_of_memory_with_diagnostic() {
  // The handler first: a reserve that cannot be had is already the diagnostic.
  std::set_new_handler(out_of_memory);
  if (memory_reserve.load() == nullptr) memory_reserve.store(new char[std::size_t{4} << 20]);
}

void memory_exhausted() {
  // The handler in place, so that the listing finding no memory still ends the run with 41.
  std::set_new_handler(out_of_memory);
  ending_out_of_memory = true;
  delete[] memory_reserve.exchange(nullptr);
  end_run_with_diagnostic(kOutOfMemory, std::string(kOutOfMemoryLine));
}

MemoryMayFail::MemoryMayFail() { ++memory_may_fail; }

MemoryMayFail::~MemoryMayFail() { --memory_may_fail; }

}  // namespace rsmc
