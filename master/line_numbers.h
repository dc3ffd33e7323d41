#pragma once

namespace master {

// Puts the five-digit line number and a blank in front of every line of the
// master zelm#fil in the current directory.
void AddLineNumbers();

// Takes the first six bytes off every line again.
void RemoveLineNumbers();

}  // namespace master
