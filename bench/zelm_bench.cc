// Throughput of the passes and of whole runs on generated text.
//
//   build/bench/zelm_bench                      all of them
//   build/bench/zelm_bench --benchmark_filter=Run

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "master/assimilate.h"
#include "master/delete_duplicates.h"
#include "master/master_format.h"
#include "master/storage.h"
#include "platform/file.h"
#include "zelmsort/sort_program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Lines of typical text: a few words each, a third of them repeated.
std::string GenerateText(std::size_t lines, unsigned seed) {
  static const char* words[] = {
      "the", "master", "file", "holds",  "every",     "line",  "of", "all",  "inputs",  "sorted",
      "by",  "text",   "and",  "number", "duplicate", "lines", "go", "away", "quickly", "Zelm"};
  std::mt19937 random(seed);
  std::vector<std::string> seen;
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    if (!seen.empty() && random() % 3 == 0) {
      text += seen[random() % seen.size()];
    } else {
      std::string line;
      for (unsigned w = 2 + random() % 8; w > 0; --w) {
        line += words[random() % std::size(words)];
        line += w > 1 ? " " : "";
      }
      line += " " + std::to_string(random() % 100000);
      text += line;
      if (seen.size() < 10000) seen.push_back(line);
    }
    text += "\r\n";
  }
  return text;
}

struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "zelm-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(path); }
};

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program with all its output thrown away; returns its exit status.
int Spawn(const std::string& program, const std::vector<std::string>& args,
          const fs::path& directory) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The largest resident size of any child so far, in KiB.
long PeakChildKib() {
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

// A numbered master of the given number of lines, as the sorter sees it.
std::string NumberedMaster(std::size_t lines) {
  std::string plain = GenerateText(lines, 7), numbered;
  std::size_t number = master::kFirstNumber, start = 0;
  while (start < plain.size()) {
    std::size_t end = plain.find("\r\n", start);
    numbered += std::to_string(number++) + " " + plain.substr(start, end - start) + "\r\n";
    start = end + 2;
  }
  return numbered;
}

// Assimilation of one full file: reading it and writing the numbered master.
void BM_AssimilateFiles(benchmark::State& state) {
  Scratch scratch;
  const std::string text = GenerateText(master::kMaxMasterLines - 1, 1);
  fs::create_directory(scratch.path / "in");
  fs::create_directory(scratch.path / "zelm#dir");
  WriteFile(scratch.path / "in" / "a.txt", text);
  // As the driver runs it: in the storage directory.
  fs::current_path(scratch.path / "zelm#dir");
  const std::string spec_directory = (scratch.path / "in").string() + "/";
  master::StorageDirectory storage;
  if (platform::OpenDirectoryItself(".", storage.lock) != 0) state.SkipWithError("no storage");
  for (auto _ : state) {
    master::InputIndex inputs;
    master::AssimilateFiles(spec_directory, "a.txt", storage, text::LineRule::kDos, inputs);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  fs::current_path("/");
}
BENCHMARK(BM_AssimilateFiles)->Unit(benchmark::kMillisecond);

void BM_DeleteDuplicates(benchmark::State& state) {
  Scratch scratch;
  const std::string numbered = NumberedMaster(master::kMaxMasterLines);
  fs::current_path(scratch.path);
  for (auto _ : state) {
    state.PauseTiming();
    WriteFile("zelm#fil", numbered);
    state.ResumeTiming();
    master::DeleteDuplicates(master::CaseMode::kInsensitive, text::LineRule::kDos,
                             master::InputIndex{});
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(numbered.size()));
  fs::current_path("/");
}
BENCHMARK(BM_DeleteDuplicates)->Unit(benchmark::kMillisecond);

// zelmsort on a full master (55,535 lines), by text and by number.
void BM_SortMaster(benchmark::State& state) {
  Scratch scratch;
  const std::string numbered = NumberedMaster(master::kMaxMasterLines);
  const bool by_number = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    WriteFile(scratch.path / "zelm#fil", numbered);
    state.ResumeTiming();
    std::vector<std::string> args{"zelm#fil"};
    if (by_number) args.emplace_back(zelmsort::kByNumberSwitch);
    if (Spawn(ZELMSORT_BINARY, args, scratch.path) != 0) state.SkipWithError("zelmsort failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(numbered.size()));
  state.counters["peak_child_KiB"] = static_cast<double>(PeakChildKib());
}
BENCHMARK(BM_SortMaster)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// zelmsort beyond its memory budget: many runs merged from disk. The input
// size in MiB is the argument; the budget is left at its default.
void BM_SortLargeFile(benchmark::State& state) {
  Scratch scratch;
  const std::size_t target = static_cast<std::size_t>(state.range(0)) << 20;
  std::string block = NumberedMaster(master::kMaxMasterLines);
  {
    std::ofstream out(scratch.path / "big", std::ios::binary);
    for (std::size_t written = 0; written < target; written += block.size()) out << block;
  }
  for (auto _ : state) {
    if (Spawn(ZELMSORT_BINARY, {"big"}, scratch.path) != 0) state.SkipWithError("zelmsort failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(target));
  state.counters["peak_child_KiB"] = static_cast<double>(PeakChildKib());
}
BENCHMARK(BM_SortLargeFile)->Arg(512)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A whole run of zelm over eight files that hold a full master together.
void BM_WholeRun(benchmark::State& state) {
  Scratch scratch;
  fs::create_directory(scratch.path / "in");
  const std::size_t per_file = (master::kMaxMasterLines - 8) / 8;
  for (unsigned i = 0; i < 8; ++i) {
    WriteFile(scratch.path / "in" / ("part" + std::to_string(i) + ".txt"),
              GenerateText(per_file, 100 + i));
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(scratch.path / "zelm#dir");
    state.ResumeTiming();
    if (Spawn(ZELM_BINARY, {"in/*.txt"}, scratch.path) != 0) state.SkipWithError("zelm failed");
  }
  state.counters["lines"] = static_cast<double>(per_file * 8 + 8);
  state.counters["peak_child_KiB"] = static_cast<double>(PeakChildKib());
}
BENCHMARK(BM_WholeRun)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
