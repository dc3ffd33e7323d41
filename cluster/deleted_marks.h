// Which lines of a share are deleted, as the ranks that sorted them decided:
// a bit a line, one window of the share's lines at a time within the
// budget; the marks for later windows wait in unnamed files of the scratch
// directory until the results reach them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cluster/failure.h"
#include "platform/file.h"

namespace cluster {

struct WaitingMarks {
  platform::Fd file;                  // unnamed: it vanishes with the rank
  std::vector<std::uint64_t> buffer;  // line numbers not written yet
  std::uint64_t written = 0;          // line numbers in the file
};

struct DeletedMarks {
  std::string directory;            // where the waiting marks go
  std::uint64_t window = 1;         // lines a window holds
  std::vector<std::uint64_t> bits;  // of the window in hand
  std::uint64_t in_hand = 0;
  std::vector<WaitingMarks> waiting;  // for each later window
};

void PrepareMarks(std::uint64_t lines, std::size_t budget, const std::string& directory,
                  DeletedMarks& marks);
// Marks the share's line number line deleted.
void MarkDeleted(DeletedMarks& marks, std::uint64_t line, Failure& failure);
// Whether the line is deleted; the lines must be asked in order.
bool IsDeleted(DeletedMarks& marks, std::uint64_t line, Failure& failure);

}  // namespace cluster
