#pragma once

namespace master {

enum class CaseMode { kSensitive, kInsensitive };

// Of every run of adjacent numbered lines of the master zelm#fil with equal
// keys, keeps the last in the master and writes the others, without their
// numbers, to zelm_del.dat.
void DeleteDuplicates(CaseMode mode);

}  // namespace master
