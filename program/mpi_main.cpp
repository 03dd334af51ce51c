// rsmc-mpi: the run of rsmc on the ranks of an MPI job (mpirun -n R rsmc-mpi [options]), the same
// bytes for any number of ranks. Rank 0 reads the options, checks the output directory and the
// checkpoint as rsmc does, and hands every rank its share of the segments: segment s goes to rank
// s mod R, which simulates it whole with its threads and sends its sums to rank 0. Rank 0 adds the
// segments' sums in segment order as they arrive (its own among them), writes the progress lines,
// the checkpoints and, at the end, the result files. Before anything else the ranks make sure that
// they are one build: another build may simulate other numbers for the same segment.

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/build.h"
#include "base/sized_thread.h"
#include "program/engines.h"
#include "output/console.h"
#include "input/command_line.h"
#include "program/ranks.h"
#include "program/run_ends.h"
#include "run/segments.h"
#include "run/start_up.h"

namespace {

// What the other ranks need: the options that decide the run's bytes, and where the run starts.
struct Shared {
  rsmc::RunOptions options;
  std::int64_t first;  // the segments added already, from a checkpoint
  int threads;         // --threads, for every rank; 0: each rank one for each core it may run on
};
static_assert(std::is_trivially_copyable_v<Shared>);

// Before rank 0 has told the others to go on, its end (a bad option, --help, a result file that
// may not be replaced) is theirs too: they end with its status, silently, since it has spoken.
// Once they go on, an end of rank 0 before the files are written ends them all at once.
bool told_to_go = false;
bool finished = false;

void end_of_rank_0(int status, void*) {
  if (finished) return;
  if (told_to_go) MPI_Abort(MPI_COMM_WORLD, status == 0 ? 1 : status);
  int code = status;
  MPI_Bcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Finalize();
}

constexpr int kGoOn = -1;

// The sums of a segment and the generator state after it, as one message of bytes.
std::vector<char> pack(const rsmc::RunState& T) {
  std::vector<char> bytes;
  for (const std::span<const double> sums : T.sums.arrays()) {
    const char* p = reinterpret_cast<const char*>(sums.data());
    bytes.insert(bytes.end(), p, p + sums.size_bytes());
  }
  const int digits[10] = {T.N0, T.N1, T.N2, T.N3, T.N4, T.N5, T.N6, T.N7, T.N8, T.N9};
  const char* p = reinterpret_cast<const char*>(digits);
  bytes.insert(bytes.end(), p, p + sizeof digits);
  return bytes;
}

void unpack(const std::vector<char>& bytes, rsmc::RunState& T) {
  std::size_t at = 0;
  for (const std::span<double> sums : T.sums.arrays()) {
    // An array of the other kind of run is empty, without storage to copy into.
    if (!sums.empty()) std::memcpy(sums.data(), bytes.data() + at, sums.size_bytes());
    at += sums.size_bytes();
  }
  int digits[10];
  std::memcpy(digits, bytes.data() + at, sizeof digits);
  T.N0 = digits[0], T.N1 = digits[1], T.N2 = digits[2], T.N3 = digits[3], T.N4 = digits[4];
  T.N5 = digits[5], T.N6 = digits[6], T.N7 = digits[7], T.N8 = digits[8], T.N9 = digits[9];
}

std::size_t message_size(const rsmc::RunState& S) {
  std::size_t n = 10 * sizeof(int);
  for (const std::span<const double> sums : S.sums.arrays()) n += sums.size_bytes();
  return n;
}

// Rank R of RANKS: its segments from FIRST on, each simulated whole and sent to rank 0.
void simulate_share(const rsmc::RunState& S, std::int64_t first, int threads, int rank, int ranks) {
  const std::int64_t segments = rsmc::segment_count(S);
  for (std::int64_t s = first; s < segments; ++s) {
    if (s % ranks != rank) continue;
    const std::vector<char> bytes = pack(*rsmc::engine_segment(S, s, rsmc::run_threads(threads)));
    MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, 0, static_cast<int>(s % 32768), MPI_COMM_WORLD);
  }
}

int rank_0(int argc, char** argv, int ranks) {
  on_exit(end_of_rank_0, nullptr);
  const rsmc::RunConfig config = rsmc::answer_command_line(argc, argv, ranks);
  rsmc::StartedRun run = rsmc::start_run(config);
  rsmc::RunState& S = *run.S;

  int go = kGoOn;
  MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
  told_to_go = true;
  Shared shared{config, run.progress.first, config.threads};
  MPI_Bcast(&shared, sizeof shared, MPI_BYTE, 0, MPI_COMM_WORLD);

  rsmc::start_status_line(S.NTRAJ, rsmc::segment_first(S, run.progress.first));
  // The segments in order: rank 0's own simulated here, the others' received as they come.
  rsmc::progress_of_added_segments(S, run.progress.first);
  const auto blank = rsmc::segment_state(S, 0);
  std::vector<char> bytes(message_size(S));
  rsmc::SegmentAdder adder(S, run.progress, false);
  adder.run(1, [&](std::int64_t s) {
    if (s % ranks == 0) return rsmc::engine_segment(*blank, s, rsmc::run_threads(config.threads));
    auto T = rsmc::segment_state(*blank, s);
    MPI_Recv(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, static_cast<int>(s % ranks),
             static_cast<int>(s % 32768), MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    unpack(bytes, *T);
    return T;
  });
  rsmc::clear_status_line();

  rsmc::finish_run(config, run, "ranks = " + std::to_string(ranks) + "\n");
  finished = true;
  MPI_Finalize();
  rsmc::normal_stop();
}

int other_rank(int rank, int ranks) {
  int go = 0;
  MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (go != kGoOn) {
    MPI_Finalize();
    return go;
  }
  Shared shared;
  MPI_Bcast(&shared, sizeof shared, MPI_BYTE, 0, MPI_COMM_WORLD);
  simulate_share(*rsmc::start_up(shared.options), shared.first, shared.threads, rank, ranks);
  MPI_Finalize();
  return 0;
}

// The status of a job whose ranks are not one build, as of a run refused at its start.
constexpr int kOtherBuilds = 2;
constexpr int kBuildsFollow = -2;

// Whether every rank is rank 0's build, found before anything else: rank 0 gathers the ranks'
// builds, each as a message of fixed length, names the first rank of another build, if any, and
// tells every rank whether to go on.
bool one_build(int rank, int ranks) {
  // First a word that the builds from before builds were compared take for rank 0's status (they
  // began with -1, go on, or a status to end with), so that such a rank ends; a rank that hears
  // another word has a rank 0 of such a build, and ends the job with one line.
  int builds_follow = kBuildsFollow;
  MPI_Bcast(&builds_follow, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (builds_follow != kBuildsFollow) {
    std::fprintf(stderr, "rsmc: rank 0 is an rsmc build that names none, rank %d is rsmc build %s: the ranks of a "
                 "job must be one build; nothing was done\n", rank, std::string(rsmc::build_id()).c_str());
    MPI_Abort(MPI_COMM_WORLD, kOtherBuilds);
  }
  constexpr int kLength = 128;
  std::array<char, kLength> mine{};
  const std::string_view id = rsmc::build_id();
  id.copy(mine.data(), std::min<std::size_t>(id.size(), kLength));
  std::vector<char> all(rank == 0 ? static_cast<std::size_t>(ranks) * kLength : 0);
  MPI_Gather(mine.data(), kLength, MPI_CHAR, all.data(), kLength, MPI_CHAR, 0, MPI_COMM_WORLD);
  int other = 0;
  if (rank == 0) {
    std::vector<std::string> builds;
    for (int r = 0; r < ranks; ++r) {
      const char* message = all.data() + static_cast<std::size_t>(r) * kLength;
      builds.emplace_back(message, strnlen(message, kLength));
    }
    if (const std::string why = rsmc::other_build_among_ranks(builds); !why.empty()) {
      std::fprintf(stderr, "rsmc: %s\n", why.c_str());
      other = 1;
    }
  }
  MPI_Bcast(&other, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return other == 0;
}

// A rank's whole work, MPI's initialisation among it: the thread that initialises MPI is the one
// that makes every MPI call.
int run(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  if (!one_build(rank, ranks)) {
    MPI_Finalize();
    return kOtherBuilds;
  }
  return rank == 0 ? rank_0(argc, argv, ranks) : other_rank(rank, ranks);
}

}  // namespace

int main(int argc, char** argv) { return rsmc::on_own_stack(argc, argv, run); }
