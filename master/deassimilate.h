#pragma once

namespace master {

// Splits the plain master zelm#fil at its marker lines into one result file
// per input in the current directory. Ends the run with error 9 if the
// master does not start with a marker line.
void DeAssimilateMaster();

}  // namespace master
