// zelmsort FILE [/u] [/l]: sorts the numbered lines of FILE in place, by
// their text for duplicate deletion, or with /u back into number order; with
// /l FILE is Linux text.

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "zelmsort/done.h"
#include "zelmsort/sort_file.h"
#include "zelmsort/sort_program.h"
#include "zelmsort/threads.h"

namespace {

// The budget variable, when set, is a positive decimal number of bytes.
bool BudgetFromEnvironment(std::size_t& budget) {
  budget = zelmsort::kDefaultBudget;
  const char* text = platform::EnvironmentValue(std::string(zelmsort::kBudgetVariable).c_str());
  return text == nullptr || zelmsort::ReadBudget(text, budget);
}

// The threads variable, when set, is a positive decimal number; without it
// the processors this process may use, at most the default most.
bool ThreadsFromEnvironment(unsigned& threads) {
  threads = std::min(platform::UsableProcessors(), zelmsort::kDefaultMostThreads);
  const char* text = platform::EnvironmentValue(std::string(zelmsort::kThreadsVariable).c_str());
  return text == nullptr || zelmsort::ReadThreads(text, threads);
}

// What the command line asks for: FILE, then each switch at most once, in
// either order. FILE cannot be a switch.
struct SortCommand {
  std::string path;
  zelmsort::SortOrder order = zelmsort::SortOrder::kByText;
  text::LineRule rule = text::LineRule::kDos;
};

bool ReadSortCommand(int argc, char** argv, SortCommand& command) {
  if (argc < 2 || argc > 4) return false;
  command.path = argv[1];
  if (command.path == zelmsort::kByNumberSwitch || command.path == zelmsort::kLinuxTextSwitch) {
    return false;
  }
  bool by_number = false, linux_text = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view switch_text = argv[i];
    if (switch_text == zelmsort::kByNumberSwitch && !by_number) {
      by_number = true;
    } else if (switch_text == zelmsort::kLinuxTextSwitch && !linux_text) {
      linux_text = true;
    } else {
      return false;
    }
  }
  command.order = by_number ? zelmsort::SortOrder::kByNumber : zelmsort::SortOrder::kByText;
  command.rule = linux_text ? text::LineRule::kLinux : text::LineRule::kDos;
  return true;
}

constexpr std::string_view kHelp =
    "Usage: zelmsort FILE [/u] [/l]\n"
    "       zelmsort --help | --version\n"
    "\n"
    "Sorts the numbered lines of FILE (a number, a blank, the text) in place, as\n"
    "zelm needs them: by text, lines equal apart from case together and exact copies\n"
    "together within them; with /u by the whole line, which is number order.\n"
    "The numbers have nineteen digits if FILE's first line starts with nineteen\n"
    "digits and a blank, ten if it starts with ten digits and a blank, else five.\n"
    "FILE is DOS text (CR LF or a lone CR ends a line, the first Ctrl-Z ends it);\n"
    "with /l it is Linux text (LF ends a line, a CR right before it too), and\n"
    "the lines are written back with LF.\n"
    "FILE is replaced in one step (for a link, the file it names); a FILE that may\n"
    "not be written is refused. Temporary files vanish with the program; the one\n"
    "a SIGKILL can leave (zelmsort# and digits, beside FILE) the next run removes.\n"
    "\n"
    "  ZELMSORT_BUDGET  bytes of lines held in memory (default 56 MiB); beyond it\n"
    "                   the sort goes through temporary files\n"
    "  ZELMSORT_THREADS threads that share the sorting (default: the processors it\n"
    "                   may use, at most 8); the result is the same for any number\n"
    "\n"
    "Exit status: 0 sorted, 1 failed (one line on stderr), 2 wrong use.\n"
    "The manual: man zelmsort\n";

// A help or version text that did not reach stdout is a failure.
[[noreturn]] void PrintAndExit(std::string_view text) {
  if (int error = platform::WriteStandardOutput(text)) {
    zelmsort::Fail("cannot write to standard output", error);
  }
  zelmsort::Done(0, "");
}

}  // namespace

int main(int argc, char** argv) {
  // As GNU programs do, --help and --version act as they are read: first,
  // whatever follows.
  if (argc >= 2 && std::string_view(argv[1]) == "--help") PrintAndExit(kHelp);
  if (argc >= 2 && std::string_view(argv[1]) == "--version") {
    PrintAndExit("zelmsort " ZELM_VERSION "\n");
  }
  SortCommand command;
  if (!ReadSortCommand(argc, argv, command)) {
    zelmsort::Done(zelmsort::kUsageStatus, "usage: zelmsort FILE [/u] [/l]");
  }
  std::size_t budget = 0;
  if (!BudgetFromEnvironment(budget)) {
    zelmsort::Done(zelmsort::kUsageStatus,
                   "zelmsort: ZELMSORT_BUDGET must be a positive number of bytes");
  }
  unsigned threads = 1;
  if (!ThreadsFromEnvironment(threads)) {
    zelmsort::Done(zelmsort::kUsageStatus,
                   "zelmsort: ZELMSORT_THREADS must be a positive number of threads");
  }
  zelmsort::FailOnOutOfMemory(command.path);
  zelmsort::FailOnShrunkInput(command.path);
  zelmsort::SortFile(command.path, command.order, budget, command.rule, threads);
  zelmsort::Done(zelmsort::kSortedStatus, "");
}
