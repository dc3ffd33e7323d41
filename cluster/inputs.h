// The inputs of the run, as rank 0 finds them and tells every rank: in the
// order zelm takes them, each with what the run decides by (its size, its
// identity, its permission bits), and the storage directory the results go
// to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "master/assimilate.h"
#include "master/file_spec.h"
#include "platform/file.h"
#include "text/line_rule.h"

namespace cluster {

struct Input {
  std::string name;  // its bare name, which its result takes
  std::string path;  // absolute
  std::uint64_t size = 0;
  unsigned mode = 0;  // its read and write bits, the umask taken off: its result's
  platform::FileId id;
  platform::FileId result_id;  // the working file its result is written into
};

struct Inputs {
  std::vector<Input> files;
  std::vector<std::uint64_t> starts;  // of each file in all inputs' bytes one after the other
  std::uint64_t total = 0;            // bytes of all inputs
  unsigned deleted_mode = 0;          // zelm_del.dat's bits: what every input has, and the owner's
  std::string storage;                // the storage directory, absolute
  std::string host;                   // where rank 0 runs
  platform::FileId storage_id;
  platform::FileId deleted_id;  // the working file of zelm_del.dat
};

// Rank 0: the inputs the file argument names, found and checked as zelm
// finds them, in the order it takes them (the console shows each), with
// their status. storage_open
// says whether the storage directory is open (it is the current one);
// without it, an input ends the run as the failed create of zelm_del.dat.
// Ends the run with zelm's report: error 3, 5, or a failed look.
void FindInputs(const master::FileSpec& spec, text::LineRule rule, master::InputOrder order,
                bool storage_open, Inputs& inputs);

// Where each file starts, and the total; once the sizes are known.
void CountStarts(Inputs& inputs);

std::string PackInputs(const Inputs& inputs);
bool UnpackInputs(std::string_view bytes, Inputs& inputs);

}  // namespace cluster
