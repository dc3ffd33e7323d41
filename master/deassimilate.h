#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "master/master_format.h"
#include "text/line_rule.h"

namespace master {

// What the split gave each input, in the order taken: the lines of its
// result file and its name, for a run that reports them. One entry per
// input, none per line.
struct ResultLines {
  std::vector<std::uint64_t> kept;
  std::string names;  // each input's bare name and a NUL after it (no name holds one)
};

// Splits the numbered master zelm#fil, back in number order, at the run's
// own marker lines into one result file per input in the current directory,
// each with its input's permission bits; the numbers come off on the way.
// Ends the run with error 9 if the master does not start with the run's
// first marker. With results, tells what each input got there.
void DeAssimilateMaster(text::LineRule rule, const InputIndex& inputs,
                        ResultLines* results = nullptr);

}  // namespace master
