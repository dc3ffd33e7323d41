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
  writer.number = kFiveDigits.first - 1;
  FormatNumberPrefix(writer.number, writer.form.width, writer.prefix);
}

// Once in a large run: the lines written so far are read back and written
// to the scratch file in ten digits, each number moved by the same amount,
// and the scratch file goes on as the master.
static void Widen(NumberedWriter& writer, InputIndex& inputs) {
  constexpr std::uint64_t kShift = kTenDigits.first - kFiveDigits.first;
  TextFile& master = *writer.master;
  const text::LineRule rule = master.writer.rule;
  CloseOrHalt(master);
  OpenForReadingOrHalt(master, writer.master_path, rule);
  CreateForWritingOrHalt(writer.scratch, writer.scratch_path, kPrivateMode, rule);
  char prefix[text::kPrefixBlock] = {};
  FormatNumberPrefix(kTenDigits.first - 1, kTenDigits.width, prefix);
  while (!AtEndOrHalt(master)) {
    const std::string_view line = ReadLineOrHalt(master);
    CountUp(prefix, kTenDigits.width);
    WritePrefixedLineOrHalt(writer.scratch, prefix, kTenDigits.width + 1,
                            zelmsort::KeyOf(line, kFiveDigits.width));
  }
  CloseOrHalt(master);
  for (std::uint64_t& number : inputs.marker_numbers) number += kShift;
  inputs.number_width = kTenDigits.width;
  writer.out = &writer.scratch;
  writer.form = kTenDigits;
  writer.number += kShift;
  FormatNumberPrefix(writer.number, writer.form.width, writer.prefix);
}

void WidenIfFull(NumberedWriter& writer, InputIndex& inputs) {
  if (writer.number != writer.form.last) return;
  if (writer.form.width == kTenDigits.width) {
    report::ShowErrorAndHalt(report::kTooManyLines);
  }
  Widen(writer, inputs);
}

void WriteNumbered(NumberedWriter& writer, InputIndex& inputs, std::string_view head,
                   std::string_view tail) {
  WidenIfFull(writer, inputs);
  ++writer.number;
  CountUp(writer.prefix, writer.form.width);
  WriteTextOrHalt(*writer.out, std::string_view(writer.prefix, writer.form.width + 1));
  WriteTextOrHalt(*writer.out, head);
  WriteLineOrHalt(*writer.out, tail);
}

void FinishNumbering(NumberedWriter& writer, unsigned mode) {
  SetPermissionsOrHalt(*writer.out, mode);
  CloseOrHalt(*writer.out);
  if (writer.out == &writer.scratch) ReplaceFileOrHalt(writer.scratch_path, writer.master_path);
}

}  // namespace master
