// The table --stats prints on standard output after a complete run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "master/deassimilate.h"
#include "master/master_format.h"

namespace driver {

// One row per input in the order taken (the lines it gave, those its result
// kept, those deleted, its bare name), then the total, under a heading:
//
//   Read Kept Deleted File
//      4    2       2 tuesday.txt
//     12    8       4 total
//
// Each count in plain digits, right-aligned in a column as wide as its
// heading or its total, whichever is wider, one blank between the columns,
// LF line ends: for a person and for awk (NR > 1), whose fields 1 to 3 are
// the counts. The name is the rest of the row, shown as the console shows
// it (each control byte a ?), so that every input is one row and no name
// can steer a terminal. Written through write in pieces of about 64 KiB,
// whatever the number of inputs; returns 0 or write's first errno value.
int WriteStatsTable(const master::InputIndex& inputs, const master::ResultLines& results,
                    const std::function<int(std::string_view)>& write);

// The same on standard output; a table that cannot be written there (a
// closed pipe, a full disk) ends the run as a failed write.
void WriteStatsTableOrHalt(const master::InputIndex& inputs, const master::ResultLines& results);

// Both for a run that counts the lines each input gave its own way (the
// ranks of zelm-mpi): lines_read(input) instead of the master's markers.
using LinesRead = std::function<std::uint64_t(std::size_t input)>;
int WriteStatsTable(const LinesRead& lines_read, const master::ResultLines& results,
                    const std::function<int(std::string_view)>& write);
void WriteStatsTableOrHalt(const LinesRead& lines_read, const master::ResultLines& results);

}  // namespace driver
