// Complete runs of zelm over inputs a test writes itself: the inputs go into
// START/in, the run starts in START, so the storage directory is START/zelm#dir.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

struct InputFile {
  std::string name;
  std::string bytes;
};

// The 49 bytes every marker line of the master starts with.
std::string MarkerPrefix();
// The marker line of the input called name, without its line end.
std::string MarkerLine(std::string_view name);

// Lines joined, each with the CR LF a result file gives it.
std::string DosLines(const std::vector<std::string>& lines);
// Lines joined as a run with --lf writes them: each with LF, but one that
// ends in a CR (only a last line without a line end can) with CR LF, so that
// it reads back with its CR.
std::string LinuxLines(const std::vector<std::string>& lines);

// The console line that follows the "Assimilating: " line of an input that,
// read by the DOS rule, holds an LF and no CR.
std::string LfNote();
// Whether an input read by the DOS rule gets that line: its text, up to the
// first Ctrl-Z, holds an LF and no CR.
bool GetsLfNote(std::string_view bytes);

struct WholeRun {
  TempDir start;        // where the run starts
  std::string inputs;   // start/in
  std::string storage;  // start/zelm#dir

  WholeRun();
  // Writes the file into start/in.
  void AddInput(const InputFile& file) const;
  void AddInputs(const std::vector<InputFile>& files) const;
  // "start/in/" + pattern, the file argument naming the inputs.
  std::string Spec(std::string_view pattern) const;
  // Runs zelm (or options.program) in start with the given parameters.
  RunResult Run(const std::vector<std::string>& args, RunOptions options = {}) const;
};

// A name as the console shows it: the C0 controls, DEL and the C1 controls
// (U+0080 to U+009F in UTF-8, bytes 0x80 to 0x9F outside well-formed UTF-8)
// each one '?'.
std::string ShownOnConsole(std::string_view name);

// The bare names of the "Assimilating: " lines, in the order shown.
std::vector<std::string> AssimilatedNames(const std::string& screen);

// The screen of a run up to the last "Assimilating: " line shown (and its
// note), for the inputs names found in spec_directory (which ends with '/');
// the inputs in noted (by the names shown) have the LfNote after their line.
std::string StartedScreen(const std::string& spec_directory, const std::vector<std::string>& names,
                          const std::set<std::string>& noted = {});

// The screen of a complete run that found the inputs names, in that order,
// in spec_directory (which ends with '/').
std::string CompleteRunScreen(const std::string& spec_directory,
                              const std::vector<std::string>& names, bool ignoring_case,
                              const std::set<std::string>& noted = {});

// The lines every numbered error report starts with: banner and usage.
std::vector<std::string> ReportHeadLines();
// Lines each ended by LF alone, as the console writes them without a terminal.
std::string PlainLines(const std::vector<std::string>& lines);

// The report that ends a run with a numbered error.
std::string ErrorReport(int number, std::string_view text);

// Every regular file (links not followed) in directory, name to bytes.
std::map<std::string, std::string> FilesIn(const std::string& directory);
// Every entry of directory, whatever its type.
std::vector<std::string> EntriesOf(const std::string& directory);

// What a complete run left: the inputs in the order found, every file of
// the storage directory and stdout. The run is checked on the way: exit 0,
// the screen of a complete run (with the LfNote where GetsLfNote, unless args
// hold --lf) and nothing else shown, nothing on stdout (unless args hold
// --stats, whose table the caller checks) or stderr, the inputs unchanged,
// the master and the scratch file gone.
struct FinishedRun {
  std::vector<std::string> order;
  std::map<std::string, std::string> storage;
  std::string out;
};
FinishedRun RunToFinish(const WholeRun& run, const std::vector<std::string>& args,
                        bool ignoring_case, RunOptions options = {});

}  // namespace testing_support
