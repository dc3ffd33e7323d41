// Writing lines, as every way of sorting writes its result and its
// temporary files: each write that fails ends the program, and says so in
// its name.
#pragma once

#include <string>
#include <string_view>

#include "text/line_writer.h"
#include "zelmsort/done.h"
#include "zelmsort/held_lines.h"

namespace zelmsort {

// Writes line and its line end through writer to the file named name, or
// ends the program.
inline void WriteLineOrFail(text::LineWriter& writer, std::string_view line,
                            const std::string& name) {
  if (int error = text::WriteLineTo(writer, line)) Fail("cannot write " + name, error);
}

// Writes out what writer holds for the file named name, or ends the
// program.
inline void FlushOrFail(text::LineWriter& writer, const std::string& name) {
  if (int error = text::FlushWriter(writer)) Fail("cannot write " + name, error);
}

// Writes the held lines in order through writer to the file named name and
// writes it out, or ends the program.
inline void WriteHeldLinesOrFail(const HeldLines& held, text::LineWriter& writer,
                                 const std::string& name) {
  if (int error = WriteLines(held, writer)) Fail("cannot write " + name, error);
  FlushOrFail(writer, name);
}

}  // namespace zelmsort
