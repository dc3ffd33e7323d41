#pragma once

namespace sorter {

enum class SortOrder {
  kByText,    // equal lines together, for duplicate deletion
  kByNumber,  // back into the order of the numbers
};

// Has the sort program zelmsort sort the master zelm#fil in the current
// directory and waits for it. Ends the run with error 6 if the program
// cannot be started, fails or is ended by a signal.
void ShellOutToSort(SortOrder order);

}  // namespace sorter
