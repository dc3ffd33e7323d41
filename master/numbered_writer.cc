/*
 * Numbers lines as they are appended and, when a width runs out, copies what is written into the
 * other of two files under wider numbers. StartNumbering comes first, then the writes, then
 * FinishNumberingOrHalt, which leaves the result under the master's name. The number and its text
 * prefix both stand for the line written last and must move together.
 */
#include "master/numbered_writer.h"

#include "report/error_report.h"

namespace master {

void StartNumbering(NumberedWriter& writer, TextFile& master, std::string_view master_path,
                    std::string_view scratch_path) {
  writer.master = &master;
  writer.out = &master;
  writer.master_path = master_path;
  writer.scratch_path = scratch_path;
  writer.form = kFiveDigits;
  writer.first_number = kFiveDigits.first;
  // One below the first, since each write counts up before it writes: from 10000 the first line
  // gets 10001.
  writer.number = kFiveDigits.first - 1;
  zelmsort::FormatNumberPrefix(writer.number, writer.form.width, writer.prefix);
}

// Twice at most, in a large run: the lines written so far are read back
// and written to the other of the master and the scratch file in the next
// width, each number moved by the same amount, and that file goes on as the
// master. Widened back into the master's own name, the scratch file goes.
static void WidenOrHalt(NumberedWriter& writer, InputIndex& inputs) {
  const NumberForm from = writer.form;
  const NumberForm to = from.width == kFiveDigits.width ? kTenDigits : kNineteenDigits;
  const bool into_scratch = writer.out == writer.master;
  TextFile& old_file = *writer.out;
  TextFile& new_file = into_scratch ? writer.scratch : *writer.master;
  const std::string& old_path = into_scratch ? writer.master_path : writer.scratch_path;
  const std::string& new_path = into_scratch ? writer.scratch_path : writer.master_path;
  const text::LineRule rule = old_file.writer.rule;
  CloseOrHalt(old_file);
  // Drained before the file is reopened, so that lines still queued for the writing thread are
  // there to be read back.
  DrainWriteBehindOrHalt(writer.behind);
  OpenForReadingOrHalt(old_file, old_path, rule);
  CreateForWritingOrHalt(new_file, new_path, kPrivateMode, rule);
  WriteBehindFor(new_file, writer.behind);
  const std::uint64_t shift = to.first - from.first;
  char prefix[text::kPrefixBlock] = {};
  zelmsort::FormatNumberPrefix(writer.first_number + shift - 1, to.width, prefix);
  while (!AtEndOrHalt(old_file)) {
    const std::string_view line = ReadLineOrHalt(old_file);
    zelmsort::CountUp(prefix, to.width);
    WritePrefixedLineOrHalt(new_file, prefix, zelmsort::KeyStartOf(to.width),
                            zelmsort::KeyOf(line, from.width));
  }
  CloseOrHalt(old_file);
  if (!into_scratch) EraseFileOrHalt(writer.scratch_path);
  // The markers move with their lines, or IsMarkerOfIndex would no longer find them; adding one
  // amount keeps them ascending for its binary search.
  for (std::uint64_t& number : inputs.marker_numbers) number += shift;
  inputs.number_width = to.width;
  writer.out = &new_file;
  writer.form = to;
  writer.first_number += shift;
  writer.number += shift;
  zelmsort::FormatNumberPrefix(writer.number, writer.form.width, writer.prefix);
}

void WriteNumberedBehind(NumberedWriter& writer) {
  if (!writer.behind.lanes.empty()) return;
  text::StartWriteBehind(writer.behind, 1);
  WriteBehindFor(*writer.out, writer.behind);
}

void WidenIfFullOrHalt(NumberedWriter& writer, InputIndex& inputs) {
  if (writer.number != writer.form.last) return;
  if (writer.form.width == kNineteenDigits.width) {
    report::ShowErrorAndHalt(report::kTooManyLines);
  }
  WidenOrHalt(writer, inputs);
}

void WriteNumberedOrHalt(NumberedWriter& writer, InputIndex& inputs, std::string_view head,
                         std::string_view tail) {
  // Must come before the prefix is used: widening may change the output file, the number and the
  // prefix width.
  WidenIfFullOrHalt(writer, inputs);
  ++writer.number;
  zelmsort::CountUp(writer.prefix, writer.form.width);
  WriteTextOrHalt(*writer.out,
                  std::string_view(writer.prefix, zelmsort::KeyStartOf(writer.form.width)));
  WriteTextOrHalt(*writer.out, head);
  WriteLineOrHalt(*writer.out, tail);
}

void FinishNumberingOrHalt(NumberedWriter& writer, unsigned mode) {
  SetPermissionsOrHalt(*writer.out, mode);
  CloseOrHalt(*writer.out);
  FinishWriteBehindOrHalt(writer.behind);
  // The output is the scratch file only after a single widening; after none or two the lines
  // already stand under the master's name.
  if (writer.out == &writer.scratch) ReplaceFileOrHalt(writer.scratch_path, writer.master_path);
}

}  // namespace master
