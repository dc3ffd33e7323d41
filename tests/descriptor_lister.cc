// Stands in for zelmsort beside a copy of zelm: appends the descriptors it
// was started with ("NUMBER TARGET" lines, then "progress" and the value of
// ZELMSORT_PROGRESS_FD if it is set, then a blank line) to the file
// ZELM_DESCRIPTORS_FILE names, then becomes the real zelmsort.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int, char** argv) {
  std::string record;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return 120;
  while (const struct dirent* entry = ::readdir(fds)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(fds)) continue;
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    record += name + " " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
  }
  ::closedir(fds);
  if (const char* progress = std::getenv("ZELMSORT_PROGRESS_FD")) {
    record += std::string("progress ") + progress + "\n";
  }
  record += "\n";
  const char* file = std::getenv("ZELM_DESCRIPTORS_FILE");
  if (file == nullptr) return 121;
  const int out = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0 ||
      ::write(out, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
    return 122;
  }
  ::close(out);
  ::execv(ZELMSORT_BINARY, argv);
  return 123;
}
