/*
 * Runs zelm and zelm-mpi over the same inputs and reports in words where the second departs from
 * the first. ClusterMismatch drives it: zelm runs first as the reference, ClusterOptions builds
 * the mpirun command line for the other run, and then exit status, stdout, console, stored files,
 * inputs and scratch directory are compared in turn. The two consoles differ in wording, so
 * ClusterConsole derives the expected one from zelm's screen. Directories are compared through the
 * maps EntriesWithModes builds. An empty string means no difference throughout, so findings can
 * simply be appended to one another.
 */
#include "tests/support/cluster_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fault_run.h"
#include "tests/support/run_model.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

std::string WhyNoClusterRuns() {
  if (ProgramOnPath("mpirun").empty()) {
    return "mpirun is not installed (apt-get install openmpi-bin; .ci/run installs it)";
  }
  return "";
}

RunOptions ClusterOptions(int ranks, const std::vector<std::string>& args,
                          const std::vector<std::string>& mpirun_options,
                          const std::string& program) {
  RunOptions options;
  options.program = ProgramOnPath("mpirun");
  options.args = {"--oversubscribe", "-n", std::to_string(ranks)};
  options.args.insert(options.args.end(), mpirun_options.begin(), mpirun_options.end());
  // The order matters: mpirun takes the first word that is not one of its options as the program
  // and hands everything after it to that program. Its own options must therefore come before this
  // point and the program's after it.
  options.args.push_back(program);
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.terminal = false;
  options.environment = {"OMPI_MCA_mpi_yield_when_idle=1", "OMPI_MCA_pml=ob1", "OMPI_MCA_osc=^ucx"};
  // Open MPI refuses to start as root unless both variables are set; one alone is not enough.
  if (::geteuid() == 0) {
    options.environment.push_back("OMPI_ALLOW_RUN_AS_ROOT=1");
    options.environment.push_back("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1");
  }
  options.timeout_seconds = 120;
  return options;
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'. Empty text still gives a word, ''.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::map<std::string, std::string> EntriesWithModes(const std::string& directory) {
  std::map<std::string, std::string> entries;
  // A directory that does not exist gives the same empty map as one without entries, so
  // StorageDifference cannot tell the two apart.
  if (!FileExists(directory)) return entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string path = entry.path().string();
    struct stat status;
    // lstat does not follow links, so a symbolic link is described as not a regular file, whatever
    // it points to. An entry that cannot be examined is left out.
    if (::lstat(path.c_str(), &status) != 0) continue;
    std::ostringstream described;
    if (S_ISREG(status.st_mode)) {
      // The mask keeps the set-id and sticky bits beside the nine permission bits. A file of mode
      // 0644 holding "ab" becomes "644: ab".
      described << std::oct << (status.st_mode & 07777) << ": " << ReadFileBytes(path);
    } else {
      // Only the kind is recorded: the listing does not descend, so the contents of a subdirectory
      // and its mode go uncompared.
      described << (S_ISDIR(status.st_mode) ? "a directory" : "not a regular file");
    }
    entries[entry.path().filename().string()] = described.str();
  }
  return entries;
}

std::string StorageDifference(const std::string& expected, const std::string& actual) {
  const std::map<std::string, std::string> want = EntriesWithModes(expected);
  const std::map<std::string, std::string> got = EntriesWithModes(actual);
  std::ostringstream why;
  for (const auto& [name, described] : want) {
    const auto found = got.find(name);
    if (found == got.end()) {
      why << "  missing " << Literal(name) << "\n";
    } else if (found->second != described) {
      // The whole descriptions were compared; the cut to 400 characters only keeps the message
      // short.
      why << "  " << Literal(name) << ": " << Literal(found->second.substr(0, 400))
          << "\n    instead of " << Literal(described.substr(0, 400)) << "\n";
    }
  }
  // The first loop walks the expected names alone, so extra entries need this second pass.
  for (const auto& [name, described] : got) {
    if (!want.contains(name)) why << "  more: " << Literal(name) << "\n";
  }
  return why.str();
}

std::string Describe(const ClusterMode& mode) {
  return std::string(mode.rule == text::LineRule::kLinux ? "--lf" : "DOS") +
         (mode.ignoring_case ? ", /i" : "");
}

std::string Describe(const std::vector<std::string>& options) {
  if (options.empty()) return "no options";
  std::string text;
  for (const std::string& option : options) text += (text.empty() ? "" : " ") + option;
  return text;
}

// The console of a complete run, from zelm's of the same inputs: the same
// files in the same order, and the same notes on LF line ends.
static std::string ClusterConsole(const std::string& zelm_screen, int ranks, bool ignoring_case) {
  // Two lists, because the cluster's console names all files before its first note, while the
  // lines read here may alternate between the two.
  std::vector<std::string> taking, notes;
  std::string last_path;
  std::string screen = zelm_screen;
  for (std::size_t at = 0; at < screen.size();) {
    std::size_t end = screen.find('\n', at);
    // A last line without a line feed still counts; at then passes the end of the screen and the
    // loop stops.
    if (end == std::string::npos) end = screen.size();
    std::string line = screen.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (line.starts_with("Assimilating: ")) {
      // 14 is the length of "Assimilating: ". The path is remembered because the note line is
      // matched whole and names no file, so it is taken to belong to the file announced last.
      last_path = line.substr(14);
      taking.push_back("Taking: " + last_path);
    } else if (line == LfNote()) {
      notes.push_back("The file " + last_path +
                      " has no CR line ends and is one line; --lf reads LF line ends.");
    }
  }
  std::vector<std::string> lines = {"Start!", "Finding the files."};
  lines.insert(lines.end(), taking.begin(), taking.end());
  lines.push_back("Sharing out " + std::to_string(taking.size()) +
                  (taking.size() == 1 ? " file" : " files") + " among " + std::to_string(ranks) +
                  (ranks == 1 ? " rank." : " ranks."));
  lines.push_back("Counting the lines of every share.");
  lines.insert(lines.end(), notes.begin(), notes.end());
  lines.push_back("Sending every line to the rank of its key.");
  lines.push_back("Sorting the lines of every rank.");
  lines.push_back(ignoring_case ? "Deleting duplicates now, and ignoring case."
                                : "Deleting duplicates now, and not ignoring case.");
  lines.push_back("Writing the results.");
  lines.push_back("Putting the results in place.");
  lines.push_back("Finish!");
  return PlainLines(lines);
}

std::string ClusterMismatch(const std::vector<InputFile>& files, int ranks, const ClusterMode& mode,
                            std::size_t budget, const std::vector<std::string>& options,
                            const std::function<void(RunOptions&)>& launch) {
  WholeRun run;  // the inputs in start/in
  run.AddInputs(files);
  std::vector<std::string> args = options;
  if (mode.rule == text::LineRule::kLinux) args.push_back("--lf");
  args.push_back(run.Spec("*.*"));
  if (mode.ignoring_case) args.push_back("/i");
  // Each program starts in its own directory, so each gets its own zelm#dir and neither sees the
  // other's results.
  TempDir zelm_start, cluster_start, scratch;

  RunOptions zelm;
  zelm.args = args;
  zelm.directory = zelm_start.path;
  zelm.terminal = false;
  const RunResult expected = RunProgram(zelm);
  if (expected.exit_status != 0) return "zelm failed: " + expected.err + expected.out;

  RunOptions cluster = ClusterOptions(ranks, args);
  cluster.directory = cluster_start.path;
  cluster.environment.push_back("TMPDIR=" + scratch.path);
  if (budget != 0) cluster.environment.push_back("ZELMSORT_BUDGET=" + std::to_string(budget));
  // Called after everything else is set, so launch sees the finished options and may override any
  // of them.
  if (launch) launch(cluster);
  // Taken after zelm has finished, so a difference found later arose during the cluster run.
  const auto inputs_before = EntriesWithModes(run.inputs);
  const RunResult result = RunProgram(cluster);
  std::string why;
  if (result.exit_status != 0 || result.timed_out) {
    why += "exit status " + std::to_string(result.exit_status) +
           (result.timed_out ? " (timed out)" : "") + "\n";
  }
  if (result.out != expected.out) {
    why += "stdout " + Literal(result.out.substr(0, 3000)) + "\n  instead of " +
           Literal(expected.out.substr(0, 3000)) + "\n";
  }
  // A quiet zelm shows nothing; zelm-mpi must not either.
  const std::string console =
      expected.err.empty() ? "" : ClusterConsole(expected.err, ranks, mode.ignoring_case);
  if (result.err != console) {
    why += "console " + Literal(result.err.substr(0, 3000)) + "\n  instead of " +
           Literal(console.substr(0, 3000)) + "\n";
  }
  why += StorageDifference(zelm_start.path + "/zelm#dir", cluster_start.path + "/zelm#dir");
  if (EntriesWithModes(run.inputs) != inputs_before) why += "an input changed\n";
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) {
    why += "left in TMPDIR: " + entry.path().filename().string() + "\n";
  }
  return why;
}

}  // namespace testing_support
