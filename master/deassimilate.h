#pragma once

#include "text/text_file.h"

namespace master {

// Splits the plain master, under the name it is bound to, at its marker
// lines into one result file per input in the current directory. Ends the
// run with error 9 if the master does not start with a marker line.
void DeAssimilateMaster(text::TextFile& master);

}  // namespace master
