// The layouts of the master file and the names of the working files.
#pragma once

#include <string_view>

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
// A name under which a result file may safely be created in the storage
// directory: a plain file name that is no working file's.
bool IsSafeResultName(std::string_view name);

}  // namespace master
