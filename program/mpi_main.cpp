// rsmc-mpi: the run of rsmc on the ranks of an MPI job (mpirun -n R rsmc-mpi [options]), the same
// bytes for any number of ranks. Rank 0 reads the options, checks the output directory and the
// checkpoint as rsmc does, and hands every rank its share of the segments: segment s goes to rank
// s mod R, which simulates it whole with its threads and sends its sums to rank 0. Rank 0 adds the
// segments' sums in segment order as they arrive (its own among them), writes the progress lines,
// the checkpoints and, at the end, the result files.

#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "program/engines.h"
#include "output/console.h"
#include "input/command_line.h"
#include "program/run_ends.h"
#include "run/segments.h"
#include "run/start_up.h"

namespace {

// What the other ranks need: the options that decide the run's bytes, and where the run starts.
struct Shared {
  rsmc::RunOptions options;
  std::int64_t first;  // the segments added already, from a checkpoint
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
    std::memcpy(sums.data(), bytes.data() + at, sums.size_bytes());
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
void simulate_share(const rsmc::RunState& S, std::int64_t first, int rank, int ranks) {
  const std::int64_t segments = rsmc::segment_count(S);
  for (std::int64_t s = first; s < segments; ++s) {
    if (s % ranks != rank) continue;
    const std::vector<char> bytes = pack(*rsmc::engine_segment(S, s, rsmc::thread_count()));
    MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, 0, static_cast<int>(s % 32768), MPI_COMM_WORLD);
  }
}

int rank_0(int argc, char** argv, int ranks) {
  on_exit(end_of_rank_0, nullptr);
  const rsmc::RunConfig config = rsmc::answer_command_line(argc, argv);
  rsmc::StartedRun run = rsmc::start_run(config);
  rsmc::RunState& S = *run.S;

  int go = kGoOn;
  MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
  told_to_go = true;
  Shared shared{config, run.progress.first};
  MPI_Bcast(&shared, sizeof shared, MPI_BYTE, 0, MPI_COMM_WORLD);

  rsmc::start_status_line(S.NTRAJ, rsmc::segment_first(S, run.progress.first));
  // The segments in order: rank 0's own simulated here, the others' received as they come.
  rsmc::progress_of_added_segments(S, run.progress.first);
  const auto blank = rsmc::segment_state(S, 0);
  std::vector<char> bytes(message_size(S));
  rsmc::SegmentAdder adder(S, run.progress, false);
  adder.run(1, [&](std::int64_t s) {
    if (s % ranks == 0) return rsmc::engine_segment(*blank, s, rsmc::thread_count());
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
  simulate_share(*rsmc::start_up(shared.options), shared.first, rank, ranks);
  MPI_Finalize();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  return rank == 0 ? rank_0(argc, argv, ranks) : other_rank(rank, ranks);
}
