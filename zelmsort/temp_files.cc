#include "zelmsort/temp_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/signals.h"

namespace zelmsort {

namespace {

// Fixed storage that a signal handler can read without allocating. A slot
// is written only while the ending signals are held, so the handler never
// sees a half-written name.
char g_names[kMaxTempFiles][kMaxTempPath];
volatile std::sig_atomic_t g_in_use[kMaxTempFiles];
std::size_t g_live = 0;

void RemoveAllRegistered() {
  for (std::size_t slot = 0; slot < kMaxTempFiles; ++slot) {
    if (g_in_use[slot]) platform::EraseFileInHandler(g_names[slot]);
  }
}

int FreeSlot() {
  for (std::size_t slot = 0; slot < kMaxTempFiles; ++slot) {
    if (!g_in_use[slot]) return static_cast<int>(slot);
  }
  return -1;
}

void Forget(TempFile& file) {
  g_in_use[file.slot] = 0;
  --g_live;
  file.slot = -1;
}

}  // namespace

TempFile::TempFile(TempFile&& other) noexcept
    : slot(std::exchange(other.slot, -1)), path(std::move(other.path)), fd(std::move(other.fd)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    RemoveTempFile(*this);
    slot = std::exchange(other.slot, -1);
    path = std::move(other.path);
    fd = std::move(other.fd);
  }
  return *this;
}

TempFile::~TempFile() { RemoveTempFile(*this); }

int CreateTempFile(const std::string& name_template, TempFile& file) {
  RemoveTempFile(file);
  if (name_template.size() >= kMaxTempPath) return ENAMETOOLONG;
  // Held from before the file exists until its name is registered: a signal
  // in between would leave it behind.
  platform::EndingSignalsHeld held;
  int slot = FreeSlot();
  if (slot < 0) return EMFILE;
  std::string path = name_template;
  if (int error = platform::CreateUniqueFile(path, file.fd)) return error;
  std::memcpy(g_names[slot], path.c_str(), path.size() + 1);
  g_in_use[slot] = 1;
  ++g_live;
  file.slot = slot;
  file.path = std::move(path);
  return 0;
}

void RemoveTempFile(TempFile& file) {
  if (file.slot < 0) return;
  if (file.fd.value >= 0) platform::CloseFile(file.fd);
  platform::EndingSignalsHeld held;
  platform::EraseFile(file.path);
  Forget(file);
}

int RenameTempFile(TempFile& file, const std::string& target) {
  platform::EndingSignalsHeld held;
  if (int error = platform::RenameFile(file.path, target)) return error;
  Forget(file);
  return 0;
}

std::size_t LiveTempFiles() { return g_live; }

void RemoveTempFilesOnEndingSignals() { platform::RunBeforeEndingSignals(RemoveAllRegistered); }

}  // namespace zelmsort
