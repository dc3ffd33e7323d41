#pragma once

#include "master/master_format.h"
#include "text/line_rule.h"

namespace master {

// Splits the numbered master zelm#fil, back in number order, at the run's
// own marker lines into one result file per input in the current directory,
// each with its input's permission bits; the numbers come off on the way.
// Ends the run with error 9 if the master does not start with the run's
// first marker.
void DeAssimilateMaster(text::LineRule rule, const InputIndex& inputs);

}  // namespace master
