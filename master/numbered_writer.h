// Writes the master's lines numbered as they come: five digits while they
// last, ten once the master outgrows them, nineteen once it outgrows those.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "master/master_format.h"
#include "master/text_file.h"
#include "text/line_writer.h"
#include "zelmsort/sort_program.h"

namespace master {

struct NumberedWriter {
  TextFile* master = nullptr;  // open for writing, under master_path
  std::string master_path;
  std::string scratch_path;  // where the master goes on when it is widened
  TextFile scratch;
  TextFile* out = nullptr;  // the master or the scratch file, whichever was widened into last
  NumberForm form = kFiveDigits;
  std::uint64_t first_number = kFiveDigits.first;  // of the master's first line
  std::uint64_t number = kFiveDigits.first - 1;    // of the line written last
  char prefix[text::kPrefixBlock] = {};            // its digits and the blank
  // For a large master of long lines, its full buffers are written on a
  // thread apart.
  text::WriteBehind behind;
};
static_assert(sizeof(NumberedWriter::prefix) >= zelmsort::kWidestKeyStart);

// Starts numbering from the first number on into master, which is open for
// writing under master_path; scratch_path is the scratch file beside it.
void StartNumbering(NumberedWriter& writer, TextFile& master, std::string_view master_path,
                    std::string_view scratch_path);

// Writes the master's full buffers on a thread apart from now on, once
// it is seen to be large and its lines long.
void WriteNumberedBehind(NumberedWriter& writer);

// Makes the next number: the line that the numbers' width cannot number has
// the master rewritten in the next width first, and inputs' markers and
// width with it. Ends the run with error 4 past the last nineteen-digit
// number.
void WidenIfFullOrHalt(NumberedWriter& writer, InputIndex& inputs);

// Writes head and tail as the master's next line, behind the next number.
void WriteNumberedOrHalt(NumberedWriter& writer, InputIndex& inputs, std::string_view head,
                         std::string_view tail);

// Writes line as the master's next line, behind the next number: one copy
// of the line, inline, since it runs once a line of every input.
inline void WriteNumberedLineOrHalt(NumberedWriter& writer, InputIndex& inputs,
                                    std::string_view line) {
  if (writer.number == writer.form.last) WidenIfFullOrHalt(writer, inputs);
  ++writer.number;
  zelmsort::CountUp(writer.prefix, writer.form.width);
  WritePrefixedLineOrHalt(*writer.out, writer.prefix, zelmsort::KeyStartOf(writer.form.width),
                          line);
}

// Gives the master its permission bits exactly and closes it; a master
// widened into the scratch file takes the place of the old one.
void FinishNumberingOrHalt(NumberedWriter& writer, unsigned mode);

}  // namespace master
