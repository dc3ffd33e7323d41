// What zelm-mpi says of itself, and the budget each rank works within. Its
// command line is zelm's (driver/command_line.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cluster {

// What "--help" and "--version" print to stdout.
std::string_view HelpText();
std::string VersionText();

// Bytes of lines, records and folded keys a rank holds at most: below
// zelmsort's own, since each rank holds MPI's memory beside it.
inline constexpr std::size_t kDefaultRankBudget = 40u * 1024 * 1024;

// The budget from ZELMSORT_BUDGET when it is set, else the default; false
// when it is set to anything but a positive number of bytes.
bool RankBudget(std::size_t& budget);
// The threads each rank's sort takes, from ZELMSORT_THREADS when it is set
// (else 0: the processors the rank may use, shared with the ranks on its
// host); false when it is set to anything but a positive number.
bool RankThreads(unsigned& threads);

}  // namespace cluster
