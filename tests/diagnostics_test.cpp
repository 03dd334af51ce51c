#include "base/diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>

#include "base/checked_array.h"
#include "run/start_up.h"
#include "stats/gist.h"

namespace rsmc {
namespace {

using testing::AllOf;
using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::StartsWith;

// Linux keeps the low 8 bits of an exit status: 408 is seen as 152.
const auto kExit408 = ExitedWithCode(408 % 256);

// Both kinds of failure print this line, so the tests append it to the expected message. The
// column widths must agree with kRow.
const std::string kTitles =
    "Image              PC        Routine            Line        Source             \n";

TEST(SubscriptCheck, AboveTheUpperBound) {
  auto S = start_up();
  EXPECT_EXIT(S->SE1(1, 502) = 1.0, kExit408,
              StartsWith("simlib: severe (408): bnds: (2): Subscript #2 of the array SE1 has value "
                         "502 which is greater than the upper bound of 501\n\n" + kTitles));
}

TEST(SubscriptCheck, BelowTheLowerBound) {
  double storage[4] = {};
  Array<double, 1> Y("Y", storage, 4);
  EXPECT_EXIT(Y(0) = 1.0, kExit408,
              StartsWith("simlib: severe (408): bnds: (3): Subscript #1 of the array Y has value 0 "
                         "which is less than the lower bound of 1\n\n" + kTitles));
}

// The first subscript varies fastest: A(2,3,2) is element 1 + 2 * 2 + 2 * 3 * 1 = 11 of the 12.
TEST(SubscriptCheck, ChecksEachSubscriptInOrderAgainstItsOwnExtent) {
  double storage[12] = {};
  const Array<double, 3> A("A", storage, 2, 3, 2);
  A(2, 3, 2) = 5.0;
  EXPECT_EQ(storage[11], 5.0);  // column-major: the last element
  A(2, 1, 1) = 6.0;
  EXPECT_EQ(storage[1], 6.0);
  A(1, 2, 1) = 7.0;
  EXPECT_EQ(storage[2], 7.0);
  // Several subscripts are out of range here, and the message must name the first of them.
  // Correcting one at a time moves the report on to the next.
  EXPECT_EXIT(A(3, 4, 0), kExit408, HasSubstr("Subscript #1 of the array A has value 3"));
  EXPECT_EXIT(A(1, 4, 0), kExit408, HasSubstr("Subscript #2 of the array A has value 4"));
  EXPECT_EXIT(A(1, 1, 0), kExit408, HasSubstr("Subscript #3 of the array A has value 0"));
}

// Every row of the listing: image (17), PC (8 upper-case hex digits), routine (17), line (10,
// right-justified), source, separated by two blanks.
const std::regex kRow(R"(.{17}  [0-9A-F]{8}  .{17}  [ 0-9]{9}[0-9]  \S+|.{17}  [0-9A-F]{8}  Unknown               Unknown  Unknown)");

TEST(SubscriptCheck, ListsTheActiveCallsInnermostFirst) {
  auto S = start_up();
  EXPECT_EXIT(
      {
        // Histogram instant 7 of 6: the failing access is GIST's.
        GIST(4, 4, 100, 6, 1, 7, S->Y.data, S->SE1.data, S->sums.P.data);
      },
      kExit408,
      AllOf(StartsWith("simlib: severe (408): bnds: (2): Subscript #3 of the array P has value 7 "
                       "which is greater than the upper bound of 6\n\n" + kTitles),
            testing::Truly([](const std::string& err) {
              // Three lines come before the rows: the message, a blank line and the titles. The
              // routine column starts at 17 + 2 + 8 + 2 = 29 and is padded to 17 characters, so
              // the names compared below carry trailing blanks.
              std::istringstream in(err);
              std::string line;
              for (int i = 0; i < 3; ++i) std::getline(in, line);
              std::getline(in, line);
              // The first rows are GIST's count of one component and GIST itself, in gist.cpp.
              if (line.substr(29, 17) != "gist_component   " || !line.ends_with("  gist.cpp"))
                return false;
              std::getline(in, line);
              if (line.substr(29, 17) != "GIST             " || !line.ends_with("  gist.cpp"))
                return false;
              // Then the test's own frame; the test framework has no debug information.
              std::string caller;
              std::getline(in, caller);
              if (caller.substr(29, 17) != "TestBody         ") return false;
              bool without_debug_information = false;
              // The loop starts with the GIST row still in line and then takes each row after the
              // caller's, to the end of the output. One malformed row fails the match.
              do {
                if (!std::regex_match(line, kRow)) return false;
                if (line.find("  Unknown               Unknown  Unknown") != std::string::npos)
                  without_debug_information = true;
              } while (std::getline(in, line));
              // At least one row must have used the Unknown form, otherwise that branch of the
              // listing would go untested.
              return without_debug_information;
            })));
}

// Codes 30 and 28 fit in the low 8 bits and reach the exit status unchanged. Unlike the subscript
// message, this one has no blank line before the titles.
TEST(FileFailure, NamesTheUnitAndPath) {
  EXPECT_EXIT(file_fail(kOpenFailure, 1, "/tmp/x/1emd.dat"), ExitedWithCode(30),
              StartsWith("simlib: severe (30): open failure, unit 1, file /tmp/x/1emd.dat\n" + kTitles));
  EXPECT_EXIT(file_fail(kCloseError, 6, "/d/6eplk.dat"), ExitedWithCode(28),
              StartsWith("simlib: severe (28): CLOSE error, unit 6, file /d/6eplk.dat\n" + kTitles));
}

// The refusal ends through exit(), not _exit(): an MPI job's rank 0 tells the other ranks in an
// exit handler that it ends.
TEST(Refusal, WritesItsLineAndEndsWithStatus2ThroughTheExitHandlers) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handlers ran\n", stderr); });
        refuse_run("--checkpoint ck: corrupt");
      },
      ExitedWithCode(2), testing::Eq("rsmc: --checkpoint ck: corrupt\nexit handlers ran\n"));
}

// A name is shown in valid UTF-8: every well-formed sequence as it is, every byte that is not part
// of one as \xNN, and the controls of every kind escaped byte by byte.
TEST(Escaped, KeepsValidUtf8AndEscapesEveryOtherByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.toml", "plain name.toml"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € and U+1F600
      {"a\tb\x7F\\", "a\\x09b\\x7F\\x5C"},
      {"\xC2\x9B\xC2\xA0", "\\xC2\\x9B\xC2\xA0"},        // a C1 control, and the no-break space after them
      {"\xC0\xAF", "\\xC0\\xAF"},                      // an overlong /
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},              // another
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},              // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},      // beyond U+10FFFF
      {"\xE2\x82", "\\xE2\\x82"},                      // cut short at the end
      {"\xE2\x82x", "\\xE2\\x82x"},                    // cut short before a character
      {"\x80\xC3\xA9", "\\x80\xC3\xA9"},                // a stray continuation, then é
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escaped(text), shown) << shown;
}

}  // namespace
}  // namespace rsmc
