// The build's identity: what cmake/build_id.cmake finds for sources in and out of git checkouts,
// and that this build's is the commit of the sources it was built from.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/build.h"
#include "test_support.h"

namespace rsmc::test {
namespace {

namespace fs = std::filesystem;

// The identity that cmake/build_id.cmake finds for the sources in SOURCE, as its header defines it.
std::string identity_of(const fs::path& source, const fs::path& header) {
  const RunResult r = run_in(source, std::string(RSMC_CMAKE) + " -DSOURCE_DIR='" + source.string() + "' -DOUTPUT='" +
                                         header.string() + "' -DGIT=git -P " + RSMC_SOURCE_DIR "/cmake/build_id.cmake");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(header), key = "#define RSMC_BUILD_ID \"";
  const std::size_t at = text.find(key), end = text.find("\"\n", at + key.size());
  if (at == std::string::npos || end == std::string::npos) return "(none: " + text + ")";
  return text.substr(at + key.size(), end - at - key.size());
}

// Whether ID is that of sources changed since COMMIT: the commit, "-dirty-" and 12 hex digits.
bool changed_since(const std::string& id, const std::string& commit) {
  const std::string start = commit + "-dirty-";
  return id.starts_with(start) && id.size() == start.size() + 12 &&
         id.find_first_not_of("0123456789abcdef", start.size()) == std::string::npos;
}

// Whether ID is that of sources outside a checkout: "source-" and 12 hex digits.
bool of_sources(const std::string& id) {
  return id.starts_with("source-") && id.size() == 19 && id.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
}

// The commit, then "-dirty-" and the changes' digest while the tracked files differ from it, the
// digest another for other changes; the commit again once they are undone or committed; and the
// digest of the sources for sources that are not a checkout of their own. Where the identity
// stays, the header keeps its time, so that a build compiles nothing again.
TEST(Build, TheIdentityIsTheCommitAndTheChangesSinceIt) {
  if (run_in(fs::temp_directory_path(), "git --version").status != 0) GTEST_SKIP() << "git is not installed";
  TempDir source, out;
  const fs::path header = out / "build_id.h";
  EXPECT_TRUE(of_sources(identity_of(source.path(), header)));

  const std::string git = "git -c user.name=rsmc -c user.email=rsmc@localhost ";
  write_file(source / "a.cpp", "int a = 1;\n");
  write_file(source / "b.cpp", "int b = 2;\n");
  ASSERT_EQ(run_in(source.path(), git + "init -q && " + git + "add . && " + git + "commit -q -m first").status, 0);
  const std::string first = run_in(source.path(), "git rev-parse HEAD").out.substr(0, 40);
  EXPECT_EQ(identity_of(source.path(), header), first);
  const auto written = fs::last_write_time(header);
  EXPECT_EQ(identity_of(source.path(), header), first);
  EXPECT_EQ(fs::last_write_time(header), written);
  // A file git does not track is no part of the sources.
  write_file(source / "notes.txt", "x\n");
  EXPECT_EQ(identity_of(source.path(), header), first);

  write_file(source / "a.cpp", "int a = 3;\n");
  const std::string changed = identity_of(source.path(), header);
  EXPECT_TRUE(changed_since(changed, first)) << changed;
  write_file(source / "b.cpp", "int b = 4;\n");
  const std::string more = identity_of(source.path(), header);
  EXPECT_TRUE(changed_since(more, first)) << more;
  EXPECT_NE(more, changed);
  // A change staged is a change still.
  ASSERT_EQ(run_in(source.path(), git + "add a.cpp b.cpp").status, 0);
  EXPECT_EQ(identity_of(source.path(), header), more);

  ASSERT_EQ(run_in(source.path(), git + "commit -q -m second").status, 0);
  const std::string second = run_in(source.path(), "git rev-parse HEAD").out.substr(0, 40);
  EXPECT_NE(second, first);
  EXPECT_EQ(identity_of(source.path(), header), second);
  // A touched file with its bytes as committed is no change.
  ASSERT_EQ(run_in(source.path(), "touch a.cpp").status, 0);
  EXPECT_EQ(identity_of(source.path(), header), second);

  // Sources inside another checkout, without a history of their own: its commit is not theirs.
  fs::create_directory(source / "inner");
  write_file(source / "inner" / "c.cpp", "int c = 5;\n");
  EXPECT_TRUE(of_sources(identity_of(source / "inner", header)));
}

// Sources without a history (an unpacked archive) are named by their own bytes: the same sources
// the same build wherever they are, a changed or added source file another; what the build does
// not compile (a build tree inside them, a hidden directory, notes) is no part of them.
TEST(Build, SourcesOutsideACheckoutAreNamedByTheirBytes) {
  TempDir source, copy, out;
  const fs::path header = out / "build_id.h";
  for (const fs::path& dir : {source.path(), copy.path()}) {
    fs::create_directories(dir / "base");
    write_file(dir / "CMakeLists.txt", "project(p)\n");
    write_file(dir / "base" / "a.cpp", "int a = 1;\n");
  }
  const std::string first = identity_of(source.path(), header);
  EXPECT_TRUE(of_sources(first)) << first;
  EXPECT_EQ(identity_of(copy.path(), header), first);
  struct Case {
    const char* what;
    const char* name;
    bool another;  // whether the file makes another build
  };
  const Case cases[] = {
      {"a build tree", "build/generated/build_id.h", false},
      {"a hidden directory", ".cache/x.cpp", false},
      {"notes", "notes.txt", false},
      {"a changed source", "base/a.cpp", true},
      {"a new header", "base/b.h", true},
      {"a CMake module", "cmake/m.cmake", true},
  };
  fs::create_directories(source / "build");
  write_file(source / "build" / "CMakeCache.txt", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = identity_of(source.path(), header);
    fs::create_directories((source / c.name).parent_path());
    write_file(source / c.name, std::string("// ") + c.what + "\n");
    const std::string after = identity_of(source.path(), header);
    EXPECT_TRUE(of_sources(after)) << after;
    EXPECT_EQ(after != before, c.another);
  }
}

// This build's identity is the commit of the sources it was built from, dirty exactly when they
// differ from it; their digest where they are no git checkout. (Run after the build, as ctest is:
// sources changed since the build make it another.)
TEST(Build, ThisBuildIsTheCommitOfItsSources) {
  const std::string source = RSMC_SOURCE_DIR;
  const RunResult top = run_in(source, "git rev-parse --show-toplevel");
  if (top.status != 0 || fs::canonical(top.out.substr(0, top.out.size() - 1)) != fs::canonical(source)) {
    EXPECT_TRUE(of_sources(std::string(build_id()))) << build_id();
    return;
  }
  const std::string commit = run_in(source, "git rev-parse HEAD").out.substr(0, 40);
  const bool dirty = run_in(source, "GIT_OPTIONAL_LOCKS=0 git diff HEAD --quiet").status != 0;
  if (dirty)
    EXPECT_TRUE(changed_since(std::string(build_id()), commit)) << build_id();
  else
    EXPECT_EQ(build_id(), commit);
}

}  // namespace
}  // namespace rsmc::test
