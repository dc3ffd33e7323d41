/*
 * Turns the program's arguments into a CommandLine. ReadCommandLine goes through the leading
 * options, finds each in kSpellings by its long or short form and has Take set the flag; what is
 * left becomes the parameters. When help, version or an unknown option ends the reading, the
 * parameters are not filled in, so a caller has to look at those three first. Nothing is printed
 * here: the help and version texts are returned.
 */
#include "driver/command_line.h"

#include "text/line.h"
#include "text/unicode_fold.h"

namespace driver {

namespace {

// A new option needs a value here, a row in kSpellings, a case in Take, a flag in CommandLine and
// its lines in HelpText.
enum class Option { kHelp, kVersion, kYes, kLf, kByName, kQuiet, kKeepEmpty, kStats };

struct Spelling {
  Option option;
  char short_form;  // 0: none
  std::string_view long_form;
};

constexpr Spelling kSpellings[] = {
    {Option::kHelp, 'h', "--help"},
    {Option::kVersion, 'V', "--version"},
    {Option::kYes, 'y', "--yes"},
    {Option::kLf, 0, "--lf"},
    {Option::kByName, 0, "--by-name"},
    {Option::kQuiet, 'q', "--quiet"},
    {Option::kKeepEmpty, 0, "--keep-empty"},
    {Option::kStats, 0, "--stats"},
};

// The whole text has to match: a shortened --vers or a --lf=1 is not found.
const Spelling* LongSpelling(std::string_view text) {
  for (const Spelling& spelling : kSpellings) {
    if (spelling.long_form == text) return &spelling;
  }
  return nullptr;
}

const Spelling* ShortSpelling(char letter) {
  for (const Spelling& spelling : kSpellings) {
    // The test for 0 keeps a NUL letter from matching the options that have no short form.
    if (spelling.short_form != 0 && spelling.short_form == letter) return &spelling;
  }
  return nullptr;
}

// Acts on the option; false if it ends the reading.
bool Take(Option option, CommandLine& line) {
  // There is no default case, so a compiler that checks enum switches can point out an option left
  // out here.
  switch (option) {
    case Option::kHelp:
      line.help = true;
      // Flags set earlier stay set: -qh gives both quiet and help, while -hq gives help alone, as
      // the q is not reached.
      return false;
    case Option::kVersion:
      line.version = true;
      return false;
    case Option::kYes:
      line.yes = true;
      break;
    case Option::kLf:
      line.lf = true;
      break;
    case Option::kByName:
      line.by_name = true;
      break;
    case Option::kQuiet:
      line.quiet = true;
      break;
    case Option::kKeepEmpty:
      line.keep_empty = true;
      break;
    case Option::kStats:
      line.stats = true;
      break;
  }
  return true;
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string_view>& args) {
  CommandLine line;
  std::size_t next = 0;
  // As with getopt, anything that begins with a dash is an option until the
  // file argument: "zelm -x" is then an unknown option, not a search for a
  // file named -x that leaves a storage directory behind. A lone "-" is a
  // file argument. As GNU programs do, each option acts as it is read:
  // the first help, version or unknown option ends the reading, whatever
  // follows it.
  for (; next < args.size() && args[next].size() > 1 && args[next].front() == '-'; ++next) {
    const std::string_view option = args[next];
    // Tested before the long options, where it would be looked up and found unknown. It is stepped
    // over, so \"zelm -- -x\" has the one parameter -x.
    if (option == "--") {
      ++next;
      break;
    }
    if (option.starts_with("--")) {
      const Spelling* spelling = LongSpelling(option);
      if (spelling == nullptr) {
        // A long option is reported whole, as it was typed.
        line.unknown_option = option;
        return line;
      }
      if (!Take(spelling->option, line)) return line;
      continue;
    }
    // Letters, each an option of its own, written together or not: -qy.
    for (const char letter : option.substr(1)) {
      const Spelling* spelling = ShortSpelling(letter);
      if (spelling == nullptr) {
        // Only the letter at fault is reported, with a dash of its own: -qzy gives -z. By then q
        // has taken effect, and y is not read.
        line.unknown_option = std::string("-") + letter;
        return line;
      }
      if (!Take(spelling->option, line)) return line;
    }
  }
  // Everything from the first argument that is not an option is a parameter, even with a dash in
  // front: \"zelm a.txt -q\" has two parameters and is not quiet.
  line.parameters.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return line;
}

// The second parameter is folded before the comparison, so /i and /I both match. Any other text,
// or a count other than 2, gives the case-sensitive mode without an error; a wrong number of
// parameters has to be dealt with by the caller.
master::CaseMode CaseModeFromParameters(int parameter_count, std::string_view second) {
  text::Line folded;
  text::FoldLineKey(second, folded);
  return parameter_count == 2 && folded == "/I" ? master::CaseMode::kInsensitive
                                                : master::CaseMode::kSensitive;
}

// The view points at a string literal, so it stays valid for the whole run. The options, limits
// and exit codes in it are plain text that nothing ties to the code: a change to either has to be
// made in both.
std::string_view HelpText() {
  return "Usage: zelm [option]... 'file_spec' [/i]\n"
         "       zelm --help | --version\n"
         "\n"
         "Deletes duplicate lines across the text files that file_spec names (quote it:\n"
         "zelm expands its * and ?). Every line that occurs more than once survives only\n"
         "in its last occurrence. The inputs are never changed: a cleaned copy of each,\n"
         "under its own name, and zelm_del.dat, the deleted lines, go into the storage\n"
         "directory zelm#dir below the current directory.\n"
         "\n"
         "Any number of lines: past 55,535 (each file counts one more) the master is\n"
         "numbered in ten digits instead of five, past 8,999,999,999 in nineteen. On a\n"
         "terminal, a phase that lasts a second shows how far it is on a line of its\n"
         "own until the next message.\n"
         "\n"
         "  /i  compare lines without regard to case: UTF-8 lines by Unicode simple case\n"
         "      folding, other lines by a-z and eight code-page-437 letters\n"
         "\n"
         "Options, before the file argument, act as they are read: --help, --version\n"
         "and an option zelm does not know end the reading, whatever follows. Letters\n"
         "may be written together (-qy).\n"
         "      --lf          read every input as Linux text (LF ends a line, a CR right\n"
         "                    before it too); every file written ends its lines with LF\n"
         "  -y, --yes         use a zelm#dir that exists without asking\n"
         "      --by-name     take the inputs in byte order of their names, not in the\n"
         "                    directory's (the order decides which copy of a line\n"
         "                    survives)\n"
         "      --keep-empty  keep every empty line where it is: an empty line is never\n"
         "                    a duplicate, and none goes to zelm_del.dat\n"
         "      --stats       after the run, print on standard output a table of the\n"
         "                    lines each input had, kept and deleted, and their total\n"
         "  -q, --quiet       show nothing on the console but a prompt, an error report\n"
         "                    or a runtime error: a complete run shows nothing\n"
         "      --            end the options (for a file argument that begins with -)\n"
         "  -h, --help        print this help and exit\n"
         "  -V, --version     print the version and exit\n"
         "\n"
         "Exit status:\n"
         "  0        complete run\n"
         "  1        invalid number of command line parameters, or an unknown option\n"
         "  2        storage directory refused, or in use by another run\n"
         "  3        no files found to process\n"
         "  4        too many lines to process (more than 8,999,999,999,999,999,999)\n"
         "  5        input files clash with storage directory\n"
         "  6        sort program failed\n"
         "  9        undefined error\n"
         "  2 to 162 a failed file operation (\"Runtime error NNN at OOOO:EEEE.\" on stdout)\n"
         "\n"
         "The manual: man zelm\n";
}

// ZELM_VERSION has to be a string literal, since it is joined to its neighbours at compile time.
std::string VersionText() { return "zelm " ZELM_VERSION "\n"; }

}  // namespace driver
