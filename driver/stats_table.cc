/*
 * Turns the counts of lines read and kept into a text table, one row per input and a total row. It
 * makes two passes over the inputs: the first sums the counts, because the totals fix the column
 * widths before the heading can go out, and the second appends rows to one string handed to the
 * writer piece by piece. The overloads that take the master's index only wrap it in a counting
 * function and share this path.
 */
#include "driver/stats_table.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/process.h"
#include "report/error_report.h"

namespace driver {

namespace {

// The table goes out once this much of it is made: its memory stays the
// same for a million inputs as for two.
constexpr std::size_t kPiece = 64 * 1024;

struct Widths {
  std::size_t read, kept, deleted;
};

std::size_t DigitsOf(std::uint64_t number) {
  std::size_t digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}

// number right-aligned in width columns, and the blank after it.
void AppendCount(std::string& table, std::uint64_t number, std::size_t width) {
  // The largest 64-bit count has 20 digits, so the conversion always fits.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  const auto size = static_cast<std::size_t>(end - digits);
  table.append(width - std::min(width, size), ' ');
  table.append(digits, size);
  table += ' ';
}

void AppendRow(std::string& table, const Widths& widths, std::uint64_t read, std::uint64_t kept,
               std::string_view name) {
  AppendCount(table, read, widths.read);
  AppendCount(table, kept, widths.kept);
  // Unsigned: relies on no input keeping more lines than it gave.
  AppendCount(table, read - kept, widths.deleted);
  table += name;
  table += '\n';
}

// A heading right-aligned over its column, and the blank after it.
void AppendHeading(std::string& table, std::string_view heading, std::size_t width) {
  table.append(width - heading.size(), ' ');
  table += heading;
  table += ' ';
}

constexpr std::string_view kRead = "Read", kKept = "Kept", kDeleted = "Deleted";

}  // namespace

int WriteStatsTable(const LinesRead& lines_read, const master::ResultLines& results,
                    const std::function<int(std::string_view)>& write) {
  std::uint64_t total_read = 0, total_kept = 0;
  // The counting function is asked again for each input when its row is made, so it must give the
  // same answer both times.
  for (std::size_t input = 0; input < results.kept.size(); ++input) {
    total_read += lines_read(input);
    total_kept += results.kept[input];
  }
  // No row's count is wider than its total's: 123456 lines read make the first column 6 wide,
  // while a total of 12 leaves it at the 4 of its heading.
  const Widths widths = {std::max(kRead.size(), DigitsOf(total_read)),
                         std::max(kKept.size(), DigitsOf(total_kept)),
                         std::max(kDeleted.size(), DigitsOf(total_read - total_kept))};
  std::string table;
  table.reserve(kPiece + 256);
  AppendHeading(table, kRead, widths.read);
  AppendHeading(table, kKept, widths.kept);
  AppendHeading(table, kDeleted, widths.deleted);
  table += "File\n";
  std::string_view names = results.names;
  for (std::size_t input = 0; input < results.kept.size(); ++input) {
    // The names lie end to end in the order of the kept counts, each closed by a NUL.
    const std::size_t end = names.find('\0');
    AppendRow(table, widths, lines_read(input), results.kept[input],
              platform::VisibleName(names.substr(0, end)));
    names.remove_prefix(std::min(names.size(), end + 1));
    // Tested only after a whole row, so no piece splits one.
    if (table.size() >= kPiece) {
      if (int error = write(table)) return error;
      table.clear();
    }
  }
  AppendRow(table, widths, total_read, total_kept, "total");
  return write(table);
}

void WriteStatsTableOrHalt(const LinesRead& lines_read, const master::ResultLines& results) {
  if (int error = WriteStatsTable(lines_read, results, platform::WriteStandardOutput)) {
    report::HaltOnIoFailure(report::IoOperation::kWrite, "/dev/stdout", error);
  }
}

// Told by where the markers stand, nothing counted per line.
static LinesRead FromMarkers(const master::InputIndex& inputs) {
  // Holds a reference: inputs must outlive the function returned.
  return [&inputs](std::size_t input) { return master::LinesReadOf(inputs, input); };
}

int WriteStatsTable(const master::InputIndex& inputs, const master::ResultLines& results,
                    const std::function<int(std::string_view)>& write) {
  return WriteStatsTable(FromMarkers(inputs), results, write);
}

void WriteStatsTableOrHalt(const master::InputIndex& inputs, const master::ResultLines& results) {
  WriteStatsTableOrHalt(FromMarkers(inputs), results);
}

}  // namespace driver
