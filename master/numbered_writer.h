// Writes the master's lines numbered as they come: five digits while they
// last, ten once the master outgrows them.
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
  std::string scratch_path;  // where the master goes on in ten digits
  TextFile scratch;
  TextFile* out = nullptr;  // the master, or the scratch file once widened
  NumberForm form = kFiveDigits;
  std::uint64_t number = kFiveDigits.first - 1;  // of the line written last
  char prefix[text::kPrefixBlock] = {};          // its digits and the blank
};
static_assert(sizeof(NumberedWriter::prefix) >= zelmsort::kWideKeyStart);

// Starts numbering from the first number on into master, which is open for
// writing under master_path; scratch_path is the scratch file beside it.
void StartNumbering(NumberedWriter& writer, TextFile& master, std::string_view master_path,
                    std::string_view scratch_path);

// Makes the next number: the line that five digits cannot number has the
// master rewritten in ten digits first, and inputs' markers and width with
// it. Ends the run with error 4 past the last ten-digit number.
void WidenIfFull(NumberedWriter& writer, InputIndex& inputs);

// Writes head and tail as the master's next line, behind the next number.
void WriteNumbered(NumberedWriter& writer, InputIndex& inputs, std::string_view head,
                   std::string_view tail);

// Writes line as the master's next line, behind the next number: one copy
// of the line, inline, since it runs once a line of every input.
inline void WriteNumberedLine(NumberedWriter& writer, InputIndex& inputs, std::string_view line) {
  if (writer.number == writer.form.last) WidenIfFull(writer, inputs);
  ++writer.number;
  CountUp(writer.prefix, writer.form.width);
  WritePrefixedLineOrHalt(*writer.out, writer.prefix, writer.form.width + 1, line);
}

// Gives the master its permission bits exactly and closes it; a widened
// master takes the place of the five-digit one.
void FinishNumbering(NumberedWriter& writer, unsigned mode);

}  // namespace master
