#include "zelmsort/done.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "zelmsort/temp_files.h"

namespace zelmsort {

namespace {

// Made while memory is there, for the moment it is not.
std::string g_out_of_memory_line;
std::string g_shrunk_input_line;

void (*g_take_failure)(int status, std::string_view line) = nullptr;

void OutOfMemory() { Done(kFailureStatus, g_out_of_memory_line); }

// Inside the handler of SIGBUS: Done does only what a handler may.
void ShrunkInput() { Done(kFailureStatus, g_shrunk_input_line); }

}  // namespace

void Done(int status, std::string_view line) {
  // Threads of a merge may fail at once: the first ends the program, with
  // its one line, and the others wait for the end.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  RemoveNamedTempFiles();
  if (g_take_failure != nullptr && status != kSortedStatus) {
    g_take_failure(status, line);
  } else if (!line.empty()) {
    // One write, so that the line arrives whole among other programs' lines.
    char text[8192];
    const std::size_t size = std::min(line.size(), sizeof text - 1);
    std::memcpy(text, line.data(), size);
    text[size] = '\n';
    platform::WriteStandardError(std::string_view(text, size + 1));
  }
  platform::ExitProcess(status);
}

void Fail(const std::string& what, int error) { FailBecause(what, platform::ReasonText(error)); }

void FailBecause(const std::string& what, std::string_view reason) {
  Done(kFailureStatus, "zelmsort: " + what + ": " + std::string(reason));
}

void HandFailuresTo(void (*take)(int status, std::string_view line)) { g_take_failure = take; }

void FailOnOutOfMemory(const std::string& path) {
  g_out_of_memory_line = "zelmsort: cannot sort " + path + ": " + platform::ReasonText(ENOMEM);
  std::set_new_handler(OutOfMemory);
}

}  // namespace zelmsort

namespace zelmsort {

void FailOnShrunkInput(const std::string& path) {
  g_shrunk_input_line = "zelmsort: cannot read " + path + ": " + platform::ReasonText(EIO);
  platform::OnBusError(ShrunkInput);
}

}  // namespace zelmsort
