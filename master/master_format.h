// The layouts of the master file and the names of the working files.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Numbered lines (laid out as the sort program expects) carry five digits
// while they last: the first line of the master is 10001, the last at most
// 65535. A larger master carries ten digits on every line, from 1000000001,
// and one that outgrows them nineteen, from 1000000000000000001.
inline constexpr unsigned kFirstNumber = 10001;
inline constexpr unsigned kLastNumber = 65535;
// For the tests and the benchmark, which fill a master of five digits.
inline constexpr unsigned long kMaxMasterLines = kLastNumber - kFirstNumber + 1;  // 55,535

// The numbers of one width: how many digits, the first and the last.
struct NumberForm {
  std::size_t width;
  std::uint64_t first;
  std::uint64_t last;
};
inline constexpr NumberForm kFiveDigits = {zelmsort::kNumberWidth, kFirstNumber, kLastNumber};
inline constexpr NumberForm kTenDigits = {zelmsort::kWideNumberWidth, 1000000001, 9999999999};
inline constexpr NumberForm kNineteenDigits = {zelmsort::kWidestNumberWidth, 1000000000000000001,
                                               9999999999999999999u};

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
// One entry per input, none per line: the index stays small however long
// the inputs are.
struct InputIndex {
  std::vector<std::uint64_t> marker_numbers;  // ascending, one per input
  std::vector<unsigned> modes;           // each input's read and write bits, in the order found
  unsigned working_mode = kPrivateMode;  // for the master, scratch and zelm_del.dat
  std::size_t number_width = zelmsort::kNumberWidth;  // of every numbered line of the master
  std::uint64_t master_lines = 0;                     // as assimilated, markers included
};

// The lines the input-th input gave the master, as the run's line rule read
// them: told by where the markers stand, nothing counted per line. A
// widening moves every number by the same amount, so the count holds in
// every width.
inline std::uint64_t LinesReadOf(const InputIndex& inputs, std::size_t input) {
  const std::vector<std::uint64_t>& markers = inputs.marker_numbers;
  const std::uint64_t next = input + 1 < markers.size()
                                 ? markers[input + 1]
                                 : markers.front() + inputs.master_lines;  // past the last line
  return next - markers[input] - 1;
}

// Whether the text of a numbered line may be a marker: the number is looked
// up only for lines that start as every marker does.
inline bool MayBeMarker(std::string_view numbered_line, std::size_t width) {
  const std::size_t key_start = zelmsort::KeyStartOf(width);
  return numbered_line.size() > key_start && numbered_line[key_start] == kMarkerPrefix[0];
}

// Whether a numbered line is one of the run's own marker lines.
bool IsMarkerOfIndex(const InputIndex& inputs, std::string_view numbered_line);
inline bool IsRunMarker(const InputIndex& inputs, std::string_view numbered_line) {
  return MayBeMarker(numbered_line, inputs.number_width) && IsMarkerOfIndex(inputs, numbered_line);
}

}  // namespace master
