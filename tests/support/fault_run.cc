#include "tests/support/fault_run.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "tests/support/temp_dir.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

std::string Octal(unsigned value) {
  std::ostringstream text;
  text << std::oct << value;
  return text.str();
}

std::string EntryValue(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "vanished";
  const std::string mode = Octal(st.st_mode & 07777);
  if (S_ISDIR(st.st_mode)) return "directory " + mode;
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (S_ISREG(st.st_mode)) return "file " + mode + ": " + ReadFileBytes(path.string());
  return "special " + Octal(st.st_mode);
}

bool IsWriteKind(const std::string& kind) {
  return kind == "write" || kind == "writev" || kind == "pwrite64" || kind == "pwritev";
}

bool IsOpenKind(const std::string& kind) {
  return kind == "open" || kind == "openat" || kind == "openat2" || kind == "creat";
}

// The exit statuses of the input/output failure line.
bool IsDosErrorNumber(int number) {
  for (int known : {2, 3, 4, 5, 8, 101, 150, 162}) {
    if (number == known) return true;
  }
  return false;
}

// The numbered errors a fault may lead to: the storage directory unusable,
// no inputs found, the sort program failed.
bool IsFaultErrorNumber(int number) { return number == 2 || number == 3 || number == 6; }

// The number the failure line must carry for the errors this sweep injects.
int DosNumberOfInjected(int error) {
  switch (error) {
    case ENOSPC:
      return 101;
    case EACCES:
      return 5;
    default:
      return 162;
  }
}

// Small parsers of strace's and the program's lines; std::regex would do,
// but under the sanitizers it makes the compiler warn about the standard
// library's own code.

// Takes prefix off the front of text, if text starts with it.
bool Consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Takes the run of characters of set off the front of text ("" if none).
std::string_view ConsumeRun(std::string_view& text, std::string_view set) {
  const std::size_t end = std::min(text.find_first_not_of(set), text.size());
  const std::string_view run = text.substr(0, end);
  text.remove_prefix(end);
  return run;
}

constexpr std::string_view kDecimal = "0123456789";

// A lower-case hexadecimal address as strace shows it, 0x included, taken off
// the front of text; "" if text does not start with one.
std::string_view ConsumeAddress(std::string_view& text) {
  std::string_view rest = text;
  if (!Consume(rest, "0x") || ConsumeRun(rest, "0123456789abcdef").empty()) return {};
  const std::string_view address = text.substr(0, text.size() - rest.size());
  text = rest;
  return address;
}

// The descriptor an open of the loader's cache returned, or "".
std::string_view CacheOpenResult(std::string_view call) {
  if (!Consume(call, "openat(AT_FDCWD, \"/etc/ld.so.cache\", ")) return {};
  const std::size_t result = call.rfind(") = ");
  if (result == std::string_view::npos) return {};
  call.remove_prefix(result + 4);
  return ConsumeRun(call, kDecimal);
}

// For a read-only private mapping of a whole file from its start: the
// descriptor mapped and the address returned.
bool ParseFileMapping(std::string_view call, std::string_view& fd, std::string_view& address) {
  if (!Consume(call, "mmap(NULL, ") || ConsumeRun(call, kDecimal).empty() ||
      !Consume(call, ", PROT_READ, MAP_PRIVATE, ")) {
    return false;
  }
  fd = ConsumeRun(call, kDecimal);
  if (fd.empty() || !Consume(call, ", 0) = ")) return false;
  address = ConsumeAddress(call);
  return !address.empty();
}

// The address an unmapping starts at, or "".
std::string_view UnmappedAddress(std::string_view call) {
  if (!Consume(call, "munmap(")) return {};
  const std::string_view address = ConsumeAddress(call);
  return Consume(call, ",") ? address : std::string_view();
}

// Exactly digits characters of set taken off text and read in base; false
// if text does not start with that many of them.
bool ConsumeNumber(std::string_view& text, std::string_view set, std::size_t digits, int base,
                   int& value) {
  std::string_view rest = text;
  const std::string_view run = ConsumeRun(rest, set);
  if (run.size() != digits) return false;
  std::from_chars(run.data(), run.data() + run.size(), value, base);
  text = rest;
  return true;
}

std::string Shown(const std::string& text) {
  std::string shown;
  for (char c : text.substr(0, 200)) {
    if (c == '\r')
      shown += "\\r";
    else if (c == '\n')
      shown += "\\n";
    else
      shown += c;
  }
  return shown;
}

}  // namespace

std::map<std::string, std::string> SnapshotTree(const std::string& root,
                                                const std::string& left_out) {
  std::map<std::string, std::string> snapshot;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path relative = fs::relative(it->path(), root);
    if (it.depth() == 0 && !left_out.empty() && relative == left_out) {
      it.disable_recursion_pending();
      continue;
    }
    snapshot[relative.string()] = EntryValue(it->path());
  }
  if (error) snapshot["?"] = "cannot be listed: " + error.message();
  return snapshot;
}

std::map<std::string, std::string> StorageContents(const std::string& storage) {
  if (!FileExists(storage)) return {};
  return SnapshotTree(storage);
}

std::string SnapshotDifference(const std::map<std::string, std::string>& expected,
                               const std::map<std::string, std::string>& actual) {
  // A few names of each sort say enough; a run over many files may differ in all.
  constexpr int kNamesShown = 5;
  struct Names {
    std::string text;
    int count = 0;
    void Add(const std::string& name) {
      if (++count <= kNamesShown) text += " " + name;
    }
    std::string Line(const char* what) const {
      if (count == 0) return "";
      std::string line = std::string(what) + ":" + text;
      if (count > kNamesShown) line += " and " + std::to_string(count - kNamesShown) + " more";
      return line + "; ";
    }
  } missing, extra, changed;
  for (const auto& [name, value] : expected) {
    auto found = actual.find(name);
    if (found == actual.end())
      missing.Add(name);
    else if (found->second != value)
      changed.Add(name + " (" + Shown(found->second) + ")");
  }
  for (const auto& entry : actual) {
    if (!expected.count(entry.first)) extra.Add(entry.first);
  }
  return missing.Line("missing") + extra.Line("extra") + changed.Line("changed");
}

std::string ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  std::stringstream entries(rest);
  std::string directory;
  while (std::getline(entries, directory, ':')) {
    if (directory.empty()) continue;
    const std::string candidate = directory + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

const char* FaultModeName(FaultMode mode) {
  switch (mode) {
    case FaultMode::kFail:
      return "fail";
    case FaultMode::kFailFromThenOn:
      return "fail from then on";
    case FaultMode::kKill:
      return "kill";
  }
  return "?";
}

std::string InjectedErrorName(const std::string& kind) {
  if (IsWriteKind(kind)) return "ENOSPC";
  if (IsOpenKind(kind)) return "EACCES";
  return "EIO";
}

int InjectedError(const std::string& kind) {
  if (IsWriteKind(kind)) return ENOSPC;
  if (IsOpenKind(kind)) return EACCES;
  return EIO;
}

std::vector<std::string> InjectionOptions(const std::string& kind, FaultMode mode, int n) {
  std::string inject = "inject=" + kind;
  switch (mode) {
    case FaultMode::kFail:
      inject += ":error=" + InjectedErrorName(kind) + ":when=" + std::to_string(n);
      break;
    case FaultMode::kFailFromThenOn:
      inject += ":error=" + InjectedErrorName(kind) + ":when=" + std::to_string(n) + "+";
      break;
    case FaultMode::kKill:
      inject += ":signal=SIGKILL:when=" + std::to_string(n);
      break;
  }
  return {"-e", "trace=" + kind, "-e", inject};
}

std::vector<TracedCall> TracedCalls(const std::string& trace) {
  std::vector<TracedCall> calls;
  std::stringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    TracedCall call;
    std::size_t at = 0;
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
      at = line.find(' ');
      if (at == std::string::npos) continue;
      call.pid = std::stoi(line.substr(0, at));
      at = line.find_first_not_of(' ', at);  // process ids are padded to one width
      if (at == std::string::npos) continue;
    }
    const std::string rest = line.substr(at);
    if (rest.empty() || rest[0] == '-' || rest[0] == '+' || rest[0] == '<') continue;
    const std::size_t paren = rest.find('(');
    if (paren == std::string::npos) continue;
    call.kind = rest.substr(0, paren);
    call.text = rest;
    calls.push_back(call);
  }
  return calls;
}

CallCounts CountCalls(const std::vector<TracedCall>& calls) {
  // The loader maps its cache of library names right after opening it and
  // unmaps it when it hands over to the program's start-up code.
  std::size_t loader_end = calls.empty() ? 0 : 1;  // the exec at least
  std::string cache_fd, cache_address;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string_view call = calls[i].text;
    std::string_view fd, address;
    if (cache_fd.empty()) {
      cache_fd = CacheOpenResult(call);
    } else if (cache_address.empty()) {
      if (ParseFileMapping(call, fd, address) && fd == cache_fd) cache_address = address;
    } else if (UnmappedAddress(call) == cache_address) {
      loader_end = i + 1;
      break;
    }
  }
  CallCounts counts;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    (i < loader_end ? counts.loader : counts.program)[calls[i].kind] += 1;
  }
  return counts;
}

bool ParseRuntimeErrorLine(const std::string& text, RuntimeErrorLine& line) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string_view rest = text;
  RuntimeErrorLine parsed;
  if (!Consume(rest, "Runtime error ") || !ConsumeNumber(rest, kDecimal, 3, 10, parsed.number) ||
      !Consume(rest, " at ") || !ConsumeNumber(rest, kHex, 4, 16, parsed.operation) ||
      !Consume(rest, ":") || !ConsumeNumber(rest, kHex, 4, 16, parsed.error) ||
      !Consume(rest, ".\r\n") || !rest.empty()) {
    return false;
  }
  line = parsed;
  return true;
}

std::string CheckEnding(const RunResult& result, const FaultedEnding& fault,
                        const std::map<std::string, std::string>& clean_storage,
                        const std::string& storage) {
  if (result.timed_out) return "did not end (hung)";
  if (result.end_signal != 0) {
    if (fault.may_be_killed && result.end_signal == SIGKILL) return "";
    return std::string("ended by signal ") + strsignal(result.end_signal) + ", stderr: " +
           Shown(result.err.substr(result.err.size() > 200 ? result.err.size() - 200 : 0));
  }
  const int status = result.exit_status;
  // Without its stream, a report cannot be shown: a fault in every write
  // from some point on may take the line and the console report away.
  const bool report_may_be_lost =
      IsWriteKind(fault.kind) && fault.mode == FaultMode::kFailFromThenOn;
  if (status == 0) {
    if (!result.out.empty()) return "exit 0 with stdout \"" + Shown(result.out) + "\"";
    const std::string difference = SnapshotDifference(clean_storage, StorageContents(storage));
    if (!difference.empty()) return "exit 0 with results other than the clean run's: " + difference;
    return "";
  }
  RuntimeErrorLine line;
  if (ParseRuntimeErrorLine(result.out, line)) {
    if (line.number != status) {
      return "exit " + std::to_string(status) + " but the line says " + Shown(result.out);
    }
    if (!IsDosErrorNumber(line.number) || line.operation < 1 || line.operation > 9) {
      return "not a documented failure line: " + Shown(result.out);
    }
    if (line.error == InjectedError(fault.kind) && line.number != DosNumberOfInjected(line.error)) {
      return "the injected error got number " + std::to_string(line.number) + ": " +
             Shown(result.out);
    }
    if (result.err.find("Cannot ") == std::string::npos && !report_may_be_lost) {
      return "failure line without its console sentence: " + Shown(result.out);
    }
    return "";
  }
  if (!result.out.empty()) {
    return "exit " + std::to_string(status) + " with stdout \"" + Shown(result.out) + "\"";
  }
  if (IsFaultErrorNumber(status)) {
    const std::string report = "ERROR: (#" + std::to_string(status) + ") - ";
    if (result.err.find(report) != std::string::npos || report_may_be_lost) return "";
    return "exit " + std::to_string(status) + " without its report, stderr: " + Shown(result.err);
  }
  if (report_may_be_lost && IsDosErrorNumber(status)) return "";
  return "exit " + std::to_string(status) + " with nothing on stdout, stderr: " +
         Shown(result.err.substr(result.err.size() > 300 ? result.err.size() - 300 : 0));
}

namespace {
void IgnoreSignal(int) {}
}  // namespace

void SurviveClosedPipes() {
  struct sigaction action = {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

namespace {

// The processors ctest set aside for this test, else the cores this process
// may run on.
std::size_t ProcessorsForTheTest() {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t usable;
  if (::sched_getaffinity(0, sizeof usable, &usable) == 0) {
    cores = static_cast<std::size_t>(CPU_COUNT(&usable));
  }
  const char* given = std::getenv("ZELM_TEST_PROCESSORS");
  if (given == nullptr) return cores;
  const std::string_view text = given;
  std::size_t processors = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), processors);
  if (error != std::errc() || end != text.data() + text.size() || processors == 0) {
    ADD_FAILURE() << "ZELM_TEST_PROCESSORS is no positive number: \"" << text << "\"";
    return cores;
  }
  return std::min(processors, cores);
}

}  // namespace

void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& job) {
  SurviveClosedPipes();
  // A worker mostly waits (for strace to start, for the run's output to be
  // polled): four per processor keep them busy.
  const std::size_t workers = std::min<std::size_t>(count, 4 * ProcessorsForTheTest());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (std::size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) job(i);
    });
  }
  for (std::thread& worker : pool) worker.join();
}

std::vector<int> SampledCalls(int first, int last) {
  constexpr int kAllUpTo = 32;  // this many or fewer: every one
  constexpr int kEnds = 3;      // else the first and the last few
  constexpr int kSpread = 10;   // and this many evenly in between
  std::vector<int> calls;
  const int count = last - first + 1;
  if (count <= 0) return calls;
  if (count <= kAllUpTo) {
    for (int n = first; n <= last; ++n) calls.push_back(n);
    return calls;
  }
  for (int n = first; n < first + kEnds; ++n) calls.push_back(n);
  const int inner_first = first + kEnds, inner_last = last - kEnds;
  for (int i = 1; i <= kSpread; ++i) {
    calls.push_back(inner_first + (inner_last - inner_first) * i / (kSpread + 1));
  }
  for (int n = last - kEnds + 1; n <= last; ++n) calls.push_back(n);
  std::sort(calls.begin(), calls.end());
  calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
  return calls;
}

}  // namespace testing_support
