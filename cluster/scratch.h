// Each rank's scratch directory, in its TMPDIR (or /tmp): the lines it
// sorts and what no budget holds. It is private to the rank, locked while
// the rank lives, and removed when the rank ends, by an ending signal too;
// one that a killed rank left is removed by the next rank on that host
// that finds it unlocked.
#pragma once

#include <string>

#include "cluster/failure.h"

namespace cluster {

struct Scratch {
  std::string directory;  // ending in '/'
  std::string lines;      // the file of the lines this rank sorts
};

// Makes the scratch directory (and first removes the ones dead ranks left
// there). From here on an ending signal removes it; on rank 0 it also shows
// ended_line on the console first.
void MakeScratch(Scratch& scratch, const char* ended_line, Failure& failure);

// Removes the scratch directory and what is in it; nothing if none was made.
void RemoveScratch();

}  // namespace cluster
