#include "zelmsort/temp_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/signals.h"
#include "platform/temporary_file.h"
#include "zelmsort/sort_program.h"

namespace zelmsort {

namespace {

// Fixed storage that a signal handler can read without allocating. A slot
// is written only while the ending signals are held, so the handler never
// sees a half-written name.
char g_names[kMaxTempFiles][kMaxTempPath];
volatile std::sig_atomic_t g_in_use[kMaxTempFiles];
bool g_handler_installed = false;

int FreeSlot() {
  for (std::size_t slot = 0; slot < kMaxTempFiles; ++slot) {
    if (!g_in_use[slot]) return static_cast<int>(slot);
  }
  return -1;
}

void Forget(TempFile& file) {
  g_in_use[file.slot] = 0;
  file.slot = -1;
  file.path.clear();
}

bool HasNoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The number of the next name tried: names taken by this or another sort
// program are passed, each tried once.
unsigned long g_next_number = 0;
constexpr unsigned long kNamesTried = 100000;

std::string NextName(const TempPlace& place) {
  return place.directory + std::string(kSortTemporaryPrefix) + std::to_string(g_next_number++);
}

int CreateNamedFile(const TempPlace& place, TempFile& file) {
  if (place.directory.size() + 32 >= kMaxTempPath) return ENAMETOOLONG;
  if (!g_handler_installed) {
    platform::RunBeforeEndingSignals(RemoveNamedTempFiles);
    g_handler_installed = true;
  }
  // Held from before the file exists until its name is registered: a signal
  // in between would leave it behind.
  platform::EndingSignalsHeld held;
  const int slot = FreeSlot();
  if (slot < 0) return EMFILE;
  std::string path;
  int error = EEXIST;
  for (unsigned long tried = 0; error == EEXIST && tried < kNamesTried; ++tried) {
    path = NextName(place);
    error = platform::CreateNewForReadingAndWriting(path, 0600, file.fd);
  }
  if (error != 0) return error;
  std::memcpy(g_names[slot], path.c_str(), path.size() + 1);
  g_in_use[slot] = 1;
  file.slot = slot;
  file.path = std::move(path);
  return 0;
}

// Links the unnamed file to a free name beside target.
int NameBeside(const TempPlace& place, const TempFile& file, std::string& name) {
  for (unsigned long tried = 0; tried < kNamesTried; ++tried) {
    name = NextName(place);
    const int error = platform::NameUnnamedFile(file.fd, name);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

}  // namespace

TempFile::TempFile(TempFile&& other) noexcept
    : fd(std::move(other.fd)), slot(std::exchange(other.slot, -1)), path(std::move(other.path)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    RemoveTempFile(*this);
    fd = std::move(other.fd);
    slot = std::exchange(other.slot, -1);
    path = std::move(other.path);
  }
  return *this;
}

TempFile::~TempFile() { RemoveTempFile(*this); }

int CreateTempFile(TempPlace& place, TempFile& file) {
  RemoveTempFile(file);
  if (!place.named) {
    const int error = platform::CreateUnnamedFile(place.directory, 0600, file.fd);
    if (!HasNoUnnamedFiles(error) || place.unnamed_only) return error;
    place.named = true;
  }
  return CreateNamedFile(place, file);
}

void RemoveTempFile(TempFile& file) {
  if (file.fd.value >= 0) platform::CloseFile(file.fd);
  if (file.slot < 0) return;
  platform::EndingSignalsHeld held;
  platform::EraseFile(file.path);
  Forget(file);
}

int ReplaceWithTempFile(const TempPlace& place, TempFile& file, const std::string& target,
                        std::string& old_file) {
  // A signal from naming the file until its old self is gone would leave a
  // name behind: it waits until then (only SIGKILL can still cut in).
  platform::EndingSignalsHeld held;
  std::string name = file.path;
  if (file.slot < 0) {
    if (int error = NameBeside(place, file, name)) return error;
  }
  if (file.slot >= 0) Forget(file);
  int error = platform::CloseFile(file.fd);
  // Trading names and removing the old file, not renaming over it: ext4
  // would write the new file out at once.
  int where_failed = 0;
  if (error == 0) error = platform::ReplaceFile(name, target, where_failed);
  // The name now holds whichever file did not get into place.
  if (error != 0 && where_failed == 0) platform::EraseFile(name);
  if (error != 0 && where_failed == 1) old_file = name;
  return error;
}

std::string TempFileName(const TempPlace& place, const TempFile& file) {
  if (!file.path.empty()) return file.path;
  return "a temporary file in " + (place.directory.empty() ? std::string(".") : place.directory);
}

void RemoveNamedTempFiles() {
  for (std::size_t slot = 0; slot < kMaxTempFiles; ++slot) {
    if (g_in_use[slot]) platform::EraseFileInHandler(g_names[slot]);
  }
}

}  // namespace zelmsort
