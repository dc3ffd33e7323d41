/*
 * Works out from the input bytes alone what a run of zelm must leave behind, then starts the real
 * program and reports the differences as text. RunMismatch reads from the run's screen the order
 * in which the files were taken and hands them in that order to ModelStorage and ModelStatsTable.
 * Both go through ModelLinesOfRun, which splits the files into lines and asks ModelSurvivors which
 * to keep; under /i lines are compared by ModelFold, which rests on DecodeUtf8 and KnownFold.
 * Lines stay views into the inputs' bytes, so the inputs must outlive every step, and the only
 * shared data are constant tables.
 */
#include "tests/support/run_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tests/support/line_model.h"
#include "tests/support/utf8.h"

namespace testing_support {

// The code points of text; none when it is not well-formed UTF-8.
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> points;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t point, least;
    // Each branch takes the sequence length from the lead byte, keeps the lead's payload bits and
    // notes the smallest code point that needs this length. C0 and C1 could only begin overlong
    // forms and F5 upwards only points past U+10FFFF, so they end in the last branch, as does a
    // continuation byte without a lead.
    if (lead < 0x80) {
      points.push_back(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, point = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, point = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, point = lead & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    // A sequence cut off by the end of the text is rejected here, before the loop below could read
    // past the view.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: E2 84 AA starts as 2, becomes 0x84, then 0x212A, the
      // Kelvin sign.
      point = (point << 6) | (next & 0x3F);
    }
    // Well-placed continuation bytes are not enough. E0 80 AF yields 0x2F, below the 0x800 a
    // three-byte form needs; F4 90 80 80 yields 0x110000; ED A0 80 yields the surrogate 0xD800.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// The simple case folding of every non-ASCII letter the inputs below are made
// of, typed from CaseFolding.txt (status C and S): the letters with a partner,
// then those that fold to themselves.
static constexpr std::pair<char32_t, char32_t> kLetterFolds[] = {
    {0x00C1, 0x00E1},  // Á
    {0x00C9, 0x00E9},  // É
    {0x00DA, 0x00FA},  // Ú
    {0x00DC, 0x00FC},  // Ü
    {0x0401, 0x0451},  // Ё
    {0x0416, 0x0436},  // Ж
    {0x041A, 0x043A},  // К
    {0x039C, 0x03BC},  // Μ
    {0x00B5, 0x03BC},  // micro sign
    {0x03A3, 0x03C3},  // Σ
    {0x03C2, 0x03C3},  // ς
    {0x212A, 0x006B},  // Kelvin sign
    {0x1E9E, 0x00DF},  // ẞ
    {0x00E1, 0x00E1}, {0x00E9, 0x00E9}, {0x00FA, 0x00FA}, {0x00FC, 0x00FC},
    {0x0451, 0x0451}, {0x0436, 0x0436}, {0x043A, 0x043A}, {0x03BC, 0x03BC},
    {0x03C3, 0x03C3}, {0x00DF, 0x00DF}, {0x0130, 0x0130},  // İ: only the Turkic rule folds it
};

// The eight code-page-437 letters that fold, small to capital.
const std::vector<std::pair<unsigned char, unsigned char>> kCodePageFolds = {
    {0x84, 0x8E}, {0x81, 0x9A}, {0x94, 0x99}, {0x86, 0x8F},
    {0x91, 0x92}, {0x82, 0x90}, {0xA4, 0xA5}, {0x87, 0x80},
};

std::optional<char32_t> KnownFold(char32_t point) {
  if (point >= 'A' && point <= 'Z') return point + ('a' - 'A');
  // ASCII is settled before the table is searched, so the table holds no ASCII source. A letter
  // that folds to itself still needs its own row, since a miss means unknown, not unchanged.
  if (point < 0x80) return point;
  for (const auto& [from, to] : kLetterFolds) {
    if (from == point) return to;
  }
  return std::nullopt;
}

static char32_t ModelSimpleFold(char32_t point) {
  if (const auto folded = KnownFold(point)) return *folded;
  // ADD_FAILURE marks the test as failed but does not stop it, so the point is returned unfolded
  // and the caller can finish its key.
  ADD_FAILURE() << "the model does not know U+" << std::hex << static_cast<std::uint32_t>(point);
  return point;
}

// Whether every letter of the files' well-formed UTF-8 lines is in the
// model's table (bytes cut out while shrinking a case can make new ones).
bool ModelKnowsLetters(const std::vector<InputFile>& files, text::LineRule rule) {
  for (const InputFile& file : files) {
    for (const std::string& line : ModelLines(file.bytes, rule)) {
      const auto points = DecodeUtf8(line);
      // An ill-formed line is skipped because ModelFold folds it byte by byte and never looks its
      // letters up.
      if (!points) continue;
      for (char32_t point : *points) {
        if (!KnownFold(point)) return false;
      }
    }
  }
  return true;
}

// The key a line is compared by under /i, and the sort's folded key.
std::string ModelFold(std::string_view line) {
  const bool high = std::any_of(line.begin(), line.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  std::string folded;
  if (high) {
    // A line with a high byte that does not decode falls through to the byte loop below. One bad
    // sequence therefore puts the whole line under the code page rule, even where the rest of it
    // is good UTF-8.
    if (const auto points = DecodeUtf8(line)) {
      for (char32_t point : *points) {
        char32_t f = ModelSimpleFold(point);
        // The byte loop turns ASCII letters into capitals, so this path must as well, or keys from
        // the two paths would not meet. The Kelvin sign folds to k and then becomes K, the same
        // key a plain "k" gets.
        if (f >= 'a' && f <= 'z') f -= 'a' - 'A';
        AppendUtf8(f, folded);
      }
      return folded;
    }
  }
  for (char c : line) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 'a' && byte <= 'z') byte -= 'a' - 'A';
    // No capital in the table is also a small letter of another pair, so going on after a hit
    // cannot change the byte twice.
    for (const auto& [small, capital] : kCodePageFolds) {
      if (byte == small) byte = capital;
    }
    folded.push_back(static_cast<char>(byte));
  }
  return folded;
}

std::vector<bool> ModelSurvivors(const std::vector<std::string_view>& lines, bool ignoring_case,
                                 bool keep_empty) {
  // The map below holds views into these strings, so all of them are in place before the first key
  // is taken. Adding one later could move them and leave keys dangling.
  std::vector<std::string> folded;
  if (ignoring_case) {
    folded.reserve(lines.size());
    for (std::string_view line : lines) folded.push_back(ModelFold(line));
  }
  // Per key the survivor so far: the spelling that sorts last byte for
  // byte (without /i there is one), in its last occurrence.
  std::unordered_map<std::string_view, std::size_t> survivor;
  survivor.reserve(lines.size());
  std::vector<bool> kept(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Kept empty lines bypass the map. Without keep_empty they share the key "" and only the last
    // one survives.
    if (keep_empty && lines[i].empty()) {
      kept[i] = true;
      continue;
    }
    const std::string_view key = ignoring_case ? std::string_view(folded[i]) : lines[i];
    const auto [at, fresh] = survivor.try_emplace(key, i);
    // The >= does two jobs: a greater spelling replaces the survivor, and an equal one moves it to
    // the later position. With /i the lines b, B, b share the key B: index 0 enters, B at 1 is
    // smaller and loses, b at 2 is equal and takes over. Views compare as unsigned bytes, so high
    // bytes sort after ASCII.
    if (!fresh && lines[i] >= lines[at->second]) at->second = i;
  }
  for (const auto& [key, index] : survivor) kept[index] = true;
  return kept;
}

// The line end a run writes after line by rule.
static std::string_view ModelLineEnd(std::string_view line, text::LineRule rule) {
  // A Linux line holding "a" and a CR is written as a, CR, CR, LF; on reading, one CR goes with
  // the LF and the other stays. With a bare LF its own CR would be taken for part of the line end.
  if (rule == text::LineRule::kDos || line.ends_with('\r')) return "\r\n";
  return "\n";
}

// The lines of the inputs taken in order, read by rule, each with the index
// of its file, and which of them survive.
struct ModelRun {
  // The three vectors run in parallel: index i stands for the same line in each.
  std::vector<std::string_view> lines;
  std::vector<std::size_t> file_of;
  std::vector<bool> kept;
};

static ModelRun ModelLinesOfRun(const std::vector<InputFile>& in_order, bool ignoring_case,
                                text::LineRule rule, bool keep_empty) {
  ModelRun run;
  for (std::size_t f = 0; f < in_order.size(); ++f) {
    for (std::string_view line : ModelLineViews(in_order[f].bytes, rule)) {
      run.lines.push_back(line);
      run.file_of.push_back(f);
    }
  }
  // Survivors are chosen over the lines of all files together, so a line in one file can be
  // deleted because of its equal in a later one.
  run.kept = ModelSurvivors(run.lines, ignoring_case, keep_empty);
  return run;
}

std::map<std::string, std::string> ModelStorage(const std::vector<InputFile>& in_order,
                                                bool ignoring_case, text::LineRule rule,
                                                bool keep_empty) {
  const ModelRun run = ModelLinesOfRun(in_order, ignoring_case, rule, keep_empty);
  const std::vector<std::string_view>& lines = run.lines;
  const std::vector<std::size_t>& file_of = run.file_of;
  const std::vector<bool>& kept = run.kept;
  std::map<std::string, std::string> storage;
  // Indexing alone creates the entry, so an input that loses all its lines is still expected, as
  // an empty file.
  for (const InputFile& file : in_order) storage[file.name];
  // The sort's text order: folded key, then the bytes. Deleted lines equal in
  // both are the same bytes, so where they stood does not show.
  std::vector<std::pair<std::string, std::string_view>> deleted;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (kept[i]) {
      std::string& result = storage[in_order[file_of[i]].name];
      result += lines[i];
      result += ModelLineEnd(lines[i], rule);
    } else {
      // The folded key is computed even without /i, because the order of the deleted lines does
      // not depend on that option.
      deleted.emplace_back(ModelFold(lines[i]), lines[i]);
    }
  }
  std::sort(deleted.begin(), deleted.end());
  // This entry too is made when nothing was deleted: an empty zelm_del.dat is expected then.
  std::string& deleted_lines = storage["zelm_del.dat"];
  for (const auto& [fold, line] : deleted) {
    deleted_lines += line;
    deleted_lines += ModelLineEnd(line, rule);
  }
  return storage;
}

std::string ModelStatsTable(const std::vector<InputFile>& in_order, bool ignoring_case,
                            text::LineRule rule, bool keep_empty) {
  const ModelRun run = ModelLinesOfRun(in_order, ignoring_case, rule, keep_empty);
  std::vector<unsigned long long> read(in_order.size()), kept(in_order.size());
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    ++read[run.file_of[i]];
    if (run.kept[i]) ++kept[run.file_of[i]];
  }
  const unsigned long long total_read = run.lines.size();
  const auto total_kept =
      static_cast<unsigned long long>(std::count(run.kept.begin(), run.kept.end(), true));
  // The minimum widths are the lengths of the headings Read, Kept and Deleted. No row's count can
  // exceed its total, so the total's digits fit the whole column: 12345 lines read make the first
  // one five wide.
  const int read_width = std::max<int>(4, static_cast<int>(std::to_string(total_read).size()));
  const int kept_width = std::max<int>(4, static_cast<int>(std::to_string(total_kept).size()));
  const int deleted_width =
      std::max<int>(7, static_cast<int>(std::to_string(total_read - total_kept).size()));
  const auto row = [&](std::string_view a, std::string_view b, std::string_view c,
                       std::string_view name) {
    char text[128];
    // Each column passes a width and a precision; the precision stops printf at the view's end, as
    // a view need not end in NUL. The name is appended outside the buffer, so its length cannot
    // cut the row short.
    std::snprintf(text, sizeof text, "%*.*s %*.*s %*.*s ", read_width, static_cast<int>(a.size()),
                  a.data(), kept_width, static_cast<int>(b.size()), b.data(), deleted_width,
                  static_cast<int>(c.size()), c.data());
    return text + std::string(name) + "\n";
  };
  std::string table = row("Read", "Kept", "Deleted", "File");
  for (std::size_t f = 0; f < in_order.size(); ++f) {
    table += row(std::to_string(read[f]), std::to_string(kept[f]),
                 std::to_string(read[f] - kept[f]), ShownOnConsole(in_order[f].name));
  }
  return table + row(std::to_string(total_read), std::to_string(total_kept),
                     std::to_string(total_read - total_kept), "total");
}

// Bytes as a C++ literal, to paste into a test.
std::string Literal(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "\"";
  bool after_escape = false;  // a hex digit here would join the \x escape
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\r') {
      text += "\\r";
    } else if (byte == '\n') {
      text += "\\n";
    } else if (byte == '"' || byte == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
      after_escape = true;
      continue;
    } else {
      // A \x escape takes in all hex digits that follow, so the literal is closed and reopened:
      // byte 81 followed by b becomes "\x81" "b", which the compiler joins again. A letter such as
      // u needs no break.
      if (after_escape && std::isxdigit(byte)) text += "\" \"";
      text += c;
    }
    after_escape = false;
  }
  return text + "\"";
}

// Files as C++ literals; a long file only around its first difference from
// the other side, so that a large run's report stays readable.
static std::string DescribeFiles(const std::map<std::string, std::string>& files,
                                 const std::map<std::string, std::string>& others) {
  constexpr std::size_t kShown = 600;
  std::string text;
  for (const auto& [name, bytes] : files) {
    std::string_view shown = bytes;
    std::string where;
    if (bytes.size() > kShown) {
      const auto other = others.find(name);
      const std::string_view theirs = other == others.end() ? std::string_view() : other->second;
      std::size_t first = 0;
      while (first < bytes.size() && first < theirs.size() && bytes[first] == theirs[first])
        ++first;
      // The window starts 300 bytes before the first difference, or at 0 if that is nearer: a
      // difference at byte 1000 shows bytes 700 to 1299. A file the other side lacks compares with
      // an empty view and is shown from its start.
      const std::size_t from = first > kShown / 2 ? first - kShown / 2 : 0;
      shown = shown.substr(from, kShown);
      where =
          " (" + std::to_string(bytes.size()) + " bytes, from byte " + std::to_string(from) + ")";
    }
    text += "    " + Literal(name) + where + ": " + Literal(shown) + "\n";
  }
  return text;
}

// Runs zelm over the inputs; what differs from the model, or nothing.
std::string RunMismatch(const std::vector<InputFile>& files, bool ignoring_case,
                        text::LineRule rule, ModelOptions more) {
  WholeRun run;
  run.AddInputs(files);
  std::vector<std::string> args = {run.Spec("*.*")};
  // Options are inserted in front of the file pattern, while /i goes behind it.
  if (rule == text::LineRule::kLinux) args.insert(args.begin(), "--lf");
  if (more.keep_empty) args.insert(args.begin(), "--keep-empty");
  if (more.stats) args.insert(args.begin(), "--stats");
  if (ignoring_case) args.push_back("/i");
  // Taken before the run, so that the comparison further down shows whether zelm altered its
  // inputs.
  const std::map<std::string, std::string> inputs_before = FilesIn(run.inputs);
  const RunResult result = run.Run(args);
  std::ostringstream why;
  // A run that failed or hung has no complete result to compare, so only its ending and output are
  // reported.
  if (result.timed_out || result.exit_status != 0) {
    why << "exit status " << result.exit_status << ", signal " << result.end_signal
        << (result.timed_out ? ", timed out" : "") << "; screen " << Literal(result.screen)
        << "; stdout " << Literal(result.out);
    return why.str();
  }
  // The model does not predict the order of the files but takes it from the screen, because the
  // order decides which occurrence of a line is the last and so survives.
  const std::vector<std::string> order = AssimilatedNames(result.screen);
  std::vector<InputFile> in_order;
  for (const std::string& name : order) {
    // The console shows a name's controls as '?'.
    const auto file = std::find_if(files.begin(), files.end(), [&](const InputFile& f) {
      return ShownOnConsole(f.name) == name;
    });
    if (file == files.end()) return "took " + Literal(name) + ", no input of this name";
    in_order.push_back(*file);
  }
  if (in_order.size() != files.size()) return "took " + std::to_string(order.size()) + " inputs";
  std::set<std::string> noted;
  for (const InputFile& file : files) {
    if (rule == text::LineRule::kDos && GetsLfNote(file.bytes)) {
      noted.insert(ShownOnConsole(file.name));
    }
  }
  // From here on differences are collected in why instead of returned at once, so one report can
  // show several of them.
  if (result.screen != CompleteRunScreen(run.inputs + "/", order, ignoring_case, noted)) {
    why << "screen " << Literal(result.screen) << "; ";
  }
  const std::string expected_out =
      more.stats ? ModelStatsTable(in_order, ignoring_case, rule, more.keep_empty) : "";
  if (result.out != expected_out || !result.err.empty()) {
    why << "stdout " << Literal(result.out) << " (the model says " << Literal(expected_out)
        << "), stderr " << Literal(result.err) << "; ";
  }
  if (FilesIn(run.inputs) != inputs_before) why << "an input changed; ";
  std::vector<std::string> expected_entries = {"zelm_del.dat"};
  for (const InputFile& file : files) expected_entries.push_back(file.name);
  // The vectors are compared element by element, so the expected names must be in sorted order.
  std::sort(expected_entries.begin(), expected_entries.end());
  if (!FileExists(run.storage)) return why.str() + "no storage directory";
  const std::vector<std::string> entries = EntriesOf(run.storage);
  if (entries != expected_entries) {
    why << "zelm#dir holds";
    for (const std::string& entry : entries) why << " " << Literal(entry);
    why << "; ";
  }
  const std::map<std::string, std::string> expected =
      ModelStorage(in_order, ignoring_case, rule, more.keep_empty);
  const std::map<std::string, std::string> storage = FilesIn(run.storage);
  if (storage != expected) {
    // Only files that differ go into the report. One that zelm did not write appears on the
    // model's side alone.
    std::map<std::string, std::string> wrong, right;
    for (const auto& [name, bytes] : expected) {
      const auto found = storage.find(name);
      if (found == storage.end() || found->second != bytes) {
        right[name] = bytes;
        if (found != storage.end()) wrong[name] = found->second;
      }
    }
    why << "taken in the order";
    for (const std::string& name : order) why << " " << Literal(name);
    why << "\n  zelm wrote:\n"
        << DescribeFiles(wrong, right) << "  the model says:\n"
        << DescribeFiles(right, wrong);
  }
  return why.str();
}

}  // namespace testing_support
