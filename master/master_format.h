// The layouts of the master file and the names of the working files.
#pragma once

#include <bitset>
#include <cstddef>
#include <string_view>
#include <vector>

#include "zelmsort/sort_program.h"

namespace master {

inline constexpr std::string_view kStorageDirectory = "zelm#dir";
inline constexpr std::string_view kMasterName = "zelm#fil";
inline constexpr std::string_view kScratchName = "qxgibber.tmp";
inline constexpr std::string_view kDeletedLinesName = "zelm_del.dat";

// Every marker line starts with these 49 bytes and goes on with the bare
// name of the input file it stands for.
inline constexpr std::string_view kMarkerPrefix =
    "[\xEB\xEC\xF3\xDE\xD3\xDC\xFB\xE4... The following is a new filename: ][ ";
static_assert(kMarkerPrefix.size() == 49);
// Only the first 45 bytes decide whether a line is a marker line.
inline constexpr std::size_t kMarkerRecognised = 45;

// Numbered lines (laid out as the sort program expects) carry five digits:
// the first line of the master is 10001, the last at most 65535.
inline constexpr unsigned kFirstNumber = 10001;
inline constexpr unsigned kLastNumber = 65535;
inline constexpr unsigned long kMaxMasterLines = kLastNumber - kFirstNumber + 1;  // 55,535

bool IsMarkerLine(std::string_view line);
// The name a marker line carries (from byte 50 on).
std::string_view MarkerName(std::string_view marker_line);
bool IsWorkingFileName(std::string_view name);

// Permission bits of the files the run writes: none is more readable than
// the inputs whose lines it holds.
inline constexpr unsigned kReadWriteBits = 0666;
inline constexpr unsigned kPrivateMode = 0600;
// The working files hold lines of every input: the read and write bits all
// inputs have, and the owner's, without which the run could not rewrite them.
inline unsigned WorkingMode(unsigned common_bits) {
  return (common_bits & kReadWriteBits) | kPrivateMode;
}

// What the run knows of its inputs beyond the master's text: where the
// marker lines it wrote stand (a line of an input may look like a marker,
// so their text cannot tell) and the permission bits the files get.
struct InputIndex {
  std::bitset<kLastNumber + 1> marker_numbers;  // by their line numbers
  std::vector<unsigned> modes;  // each input's read and write bits, in the order found
  unsigned working_mode = kPrivateMode;  // for the master, scratch and zelm_del.dat
};

// Whether a numbered line is one of the run's own marker lines.
bool IsRunMarker(const InputIndex& inputs, std::string_view numbered_line);

// The five digits of number (10001 to 65535) and the blank in front of a
// numbered line.
void FormatNumberPrefix(unsigned number, char (&prefix)[zelmsort::kKeyStart]);

}  // namespace master
