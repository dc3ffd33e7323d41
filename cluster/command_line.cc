/*
 * Supplies the texts zelm-mpi prints about itself and turns two environment variables into the
 * limits of a rank's sort. RankBudget and RankThreads share one contract: the output gets its
 * default first, then a variable that is set is parsed into the same output. False therefore means
 * that a value was given and refused, while an unset variable is no error. No state is kept
 * between calls.
 */
#include "cluster/command_line.h"

#include "platform/process.h"
#include "zelmsort/sort_program.h"
#include "zelmsort/threads.h"

namespace cluster {

// The view points into a string literal, so it stays valid for the whole run and the caller owns
// nothing.
std::string_view HelpText() {
  // The 40 MiB in this text is typed by hand and repeats kDefaultRankBudget (40 * 1024 * 1024 =
  // 41,943,040 bytes), so a change to the constant has to be made here too.
  return "Usage: mpirun [mpirun option]... zelm-mpi [option]... 'file_spec' [/i]\n"
         "       zelm-mpi --help | --version\n"
         "\n"
         "Does zelm's job with the ranks of an MPI job sharing the work: deletes\n"
         "duplicate lines across the text files that file_spec names (quote it: zelm-mpi\n"
         "expands its * and ?). Every line that occurs more than once survives only in\n"
         "its last occurrence. The results are those zelm gives, byte for byte, for any\n"
         "number of ranks: a cleaned copy of each input and zelm_del.dat, the deleted\n"
         "lines, in the storage directory zelm#dir below the current directory of\n"
         "rank 0, on a file system every rank sees under the same names.\n"
         "\n"
         "Each rank reads an even share of all input bytes, sorts the lines of its\n"
         "range of keys within its budget (spilling to TMPDIR) and writes its part of\n"
         "the results. The results take their names only once every rank is done: a\n"
         "run that fails leaves none under its name, and says on rank 0 which rank\n"
         "failed, on which host, and what.\n"
         "\n"
         "  /i  compare lines without regard to case: UTF-8 lines by Unicode simple case\n"
         "      folding, other lines by a-z and eight code-page-437 letters\n"
         "\n"
         "Options, before the file argument, are zelm's and act as they are read:\n"
         "--help, --version and an option zelm-mpi does not know end the reading,\n"
         "whatever follows. Letters may be written together (-qy).\n"
         "      --lf          read every input as Linux text (LF ends a line, a CR right\n"
         "                    before it too); every file written ends its lines with LF\n"
         "  -y, --yes         use a zelm#dir that exists without asking\n"
         "      --by-name     take the inputs in byte order of their names, not in the\n"
         "                    directory's (the order decides which copy of a line\n"
         "                    survives)\n"
         "      --keep-empty  keep every empty line where it is: an empty line is never\n"
         "                    a duplicate, and none goes to zelm_del.dat\n"
         "      --stats       after the run, print on standard output (rank 0's) a table\n"
         "                    of the lines each input had, kept and deleted, and their\n"
         "                    total\n"
         "  -q, --quiet       show nothing on the console but a prompt, an error report\n"
         "                    or a runtime error: a complete run shows nothing\n"
         "      --            end the options (for a file argument that begins with -)\n"
         "  -h, --help        print this help and exit\n"
         "  -V, --version     print the version and exit\n"
         "\n"
         "  ZELMSORT_BUDGET  bytes of lines each rank holds in memory (default 40 MiB)\n"
         "  ZELMSORT_THREADS threads of each rank's sort (default: the processors it may\n"
         "                   use, shared with the ranks on its host, at most 8)\n"
         "  TMPDIR           where each rank spills what its budget does not hold\n"
         "\n"
         "Exit status: that of zelm (0 complete run, 1 to 9 its numbered errors, 2 to\n"
         "162 a failed file operation), whichever rank failed; mpirun passes it on.\n"
         "\n"
         "The manual: man zelm-mpi\n";
}

// ZELM_VERSION has to be a string literal, since the three parts are joined at compile time.
std::string VersionText() { return "zelm-mpi " ZELM_VERSION "\n"; }

bool RankBudget(std::size_t& budget) {
  budget = kDefaultRankBudget;
  // A string_view need not end in a null character, hence the std::string. That temporary is gone
  // after this statement, so the name may be used only during the call.
  const char* text = platform::EnvironmentValue(std::string(zelmsort::kBudgetVariable).c_str());
  // Only a null pointer counts as unset; an empty value still goes to ReadBudget. After false, do
  // not count on budget holding the default.
  return text == nullptr || zelmsort::ReadBudget(text, budget);
}

bool RankThreads(unsigned& threads) {
  // 0 is no thread count but the mark for "not set", which leaves the choice to the code that
  // starts the sort.
  threads = 0;
  const char* text = platform::EnvironmentValue(std::string(zelmsort::kThreadsVariable).c_str());
  return text == nullptr || zelmsort::ReadThreads(text, threads);
}

}  // namespace cluster
