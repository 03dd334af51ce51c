#pragma once

#include <string>
#include <string_view>

namespace rsmc {

// Ends the run with diagnostic 408 for a subscript out of range. KIND is 3 for a value below the
// lower bound, 2 for one above the upper bound; POSITION counts the subscripts of the reference
// from 1; NAME is the array as the failing routine declares it.
[[noreturn, gnu::cold, gnu::noinline]] void subscript_fail(int kind, int position, const char* name,
                                                           long value, long bound);

// Ends the run with a file diagnostic: NUMBER is 9, 30, 38, 47 or 28, UNIT the result file's
// number (1..6), PATH its full path and REASON, if given, why (the system's word for an error).
// The path is printed with its control characters escaped.
[[noreturn, gnu::cold, gnu::noinline]] void file_fail(int number, int unit, const char* path,
                                                      const char* reason = nullptr);

// Ends the program with status 2, refusing an argument, a model file or a checkpoint: writes
// "rsmc: ", TEXT and a line end to standard error. What TEXT quotes of the user's input comes
// escaped by the caller, who knows which parts those are.
[[noreturn, gnu::cold]] void refuse_run(std::string_view text);

// From here on, memory exhaustion ends the run with diagnostic 41, "insufficient virtual memory",
// and its call-stack listing, for which a reserve is set aside now and given back then.
void end_runs_out_of_memory_with_diagnostic();

// Ends the run with diagnostic 41 at once: memory it cannot do without was refused outside the
// allocator (a thread's stack).
[[noreturn, gnu::cold]] void memory_exhausted();

// While one lives, memory exhaustion on its thread throws std::bad_alloc instead of ending the
// run: for memory the run can do without, such as another thread and its buffers.
class MemoryMayFail {
 public:
  MemoryMayFail();
  ~MemoryMayFail();
  MemoryMayFail(const MemoryMayFail&) = delete;
  MemoryMayFail& operator=(const MemoryMayFail&) = delete;
};

// TEXT as it may be shown on a terminal, in valid UTF-8: its characters as they are, but the
// control characters (C0, DEL, C1), the backslash and every byte that is not part of a valid UTF-8
// sequence as \xNN escapes, one for each byte, so that a name cannot move the cursor, change the
// title or hide itself, and every name in every message is shown alike. What quotes the user's
// input (file names, model names, arguments) in a message goes through it once.
std::string escaped(std::string_view text);

// File messages by number.
inline constexpr int kPermissionDenied = 9;
inline constexpr int kOpenFailure = 30;
inline constexpr int kWriteError = 38;
inline constexpr int kWriteReadOnly = 47;
inline constexpr int kCloseError = 28;
inline constexpr int kOutOfMemory = 41;
// The status of a run refused because another run is writing into its directory.
inline constexpr int kDirectoryBusy = 4;

}  // namespace rsmc
