/*
 * Builds input files for complete runs, predicts the exact screen such a run shows, and compares
 * the two. A WholeRun owns the temporary directory; tests add inputs to it, then call Run or
 * RunToFinish. RunToFinish reads the order of the inputs from the screen, since the directory's
 * order is not known beforehand, and builds the expected screen from that. Names are compared in
 * the form ShownOnConsole gives them.
 */
#include "tests/support/whole_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "text/unicode_fold.h"

namespace testing_support {

std::string MarkerPrefix() {
  // 9 bytes up to the dots, 36 to the colon and 4 for " ][ " make 49.
  return std::string("[\xEB\xEC\xF3\xDE\xD3\xDC\xFB\xE4") +
         "... The following is a new filename:" + " ][ ";
}

std::string MarkerLine(std::string_view name) { return MarkerPrefix() + std::string(name); }

std::string DosLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string LinuxLines(const std::vector<std::string>& lines) {
  std::string text;
  // "a" becomes "a\n", but "a\r" becomes "a\r\r\n": one CR belongs to the line, the other to its
  // line end.
  for (const std::string& line : lines) text += line + (line.ends_with('\r') ? "\r\n" : "\n");
  return text;
}

std::string LfNote() {
  return "The file has no CR line ends and is one line; --lf reads LF line ends.";
}

bool GetsLfNote(std::string_view bytes) {
  // Without a Ctrl-Z, find gives npos and substr takes everything. "a\nb" gets the note; "a\r\nb"
  // does not, nor does "a\x1A\n", whose LF comes after the end of the text.
  const std::string_view text = bytes.substr(0, bytes.find('\x1A'));
  return text.find('\n') != std::string_view::npos && text.find('\r') == std::string_view::npos;
}

// start is declared first in the struct, so its path exists when the other two are built from it.
// The storage directory is only named here, not created.
WholeRun::WholeRun() : inputs(start.path + "/in"), storage(start.path + "/zelm#dir") {
  std::filesystem::create_directory(inputs);
}

void WholeRun::AddInput(const InputFile& file) const {
  WriteFileBytes(inputs + "/" + file.name, file.bytes);
}

void WholeRun::AddInputs(const std::vector<InputFile>& files) const {
  for (const InputFile& file : files) AddInput(file);
}

std::string WholeRun::Spec(std::string_view pattern) const {
  return inputs + "/" + std::string(pattern);
}

// Replaces directory and args in its own copy of options; the other settings of the caller stand.
RunResult WholeRun::Run(const std::vector<std::string>& args, RunOptions options) const {
  options.directory = start.path;
  options.args = args;
  return RunProgram(options);
}

std::string ShownOnConsole(std::string_view name) {
  std::string shown;
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    std::size_t length = 1;
    // Looks for the well-formed sequence starting at i. The 0xC0 test matters because two ASCII
    // letters are well-formed UTF-8 as well and would be taken for one character. Bytes that fit
    // no sequence are handled singly.
    for (std::size_t n = 2; n <= 4 && byte >= 0xC0 && i + n <= name.size(); ++n) {
      if (text::IsWellFormedUtf8(name.substr(i, n))) {
        length = n;
        break;
      }
    }
    // A lone 0x85 and the pair C2 85 each become one '?', while a lone 0xE9 passes unchanged. In a
    // well-formed pair the second byte is at least 0x80, so only the upper bound is tested.
    const bool c1 = length == 1 ? (byte >= 0x80 && byte <= 0x9F)
                                : (length == 2 && byte == 0xC2 &&
                                   static_cast<unsigned char>(name[i + 1]) <= 0x9F);
    if (byte < 0x20 || byte == 0x7F || c1) {
      shown += '?';
    } else {
      shown.append(name.substr(i, length));
    }
    i += length;
  }
  return shown;
}

std::vector<std::string> AssimilatedNames(const std::string& screen) {
  // At the start of a line: "De-Assimilating: " lines hold the same words.
  const std::string tag = "\nAssimilating: ";
  std::vector<std::string> names;
  // The search goes on from the start of the path, not behind its line end, because the "\n" of
  // that line end may begin the next tag.
  for (std::size_t at = screen.find(tag); at != std::string::npos; at = screen.find(tag, at)) {
    at += tag.size();
    std::size_t end = screen.find("\r\n", at);
    std::string path = screen.substr(at, end - at);
    // Without a '/' rfind gives npos, and adding 1 wraps it to 0: the whole path is the name.
    names.push_back(path.substr(path.rfind('/') + 1));
  }
  return names;
}

std::string StartedScreen(const std::string& spec_directory, const std::vector<std::string>& names,
                          const std::set<std::string>& noted) {
  std::vector<std::string> lines = {"Start!", "Constructing master file."};
  for (const std::string& name : names) {
    lines.push_back("Assimilating: " + spec_directory + name);
    if (noted.contains(name)) lines.push_back(LfNote());
  }
  return "\x1b[H\x1b[2J" + ScreenLines(lines);
}

std::string CompleteRunScreen(const std::string& spec_directory,
                              const std::vector<std::string>& names, bool ignoring_case,
                              const std::set<std::string>& noted) {
  std::vector<std::string> lines;
  lines.push_back("Adding line numbers.");
  lines.push_back("Shelling out to sort.");
  lines.push_back(ignoring_case ? "Deleting duplicates now, and ignoring case."
                                : "Deleting duplicates now, and not ignoring case.");
  lines.push_back("Shelling out to sort.");
  lines.push_back("Removing line numbers.");
  for (const std::string& name : names) lines.push_back("De-Assimilating: " + name);
  lines.push_back("Destroying master file.");
  lines.push_back("Finish!");
  return StartedScreen(spec_directory, names, noted) + ScreenLines(lines);
}

std::vector<std::string> ReportHeadLines() {
  return {
      "ZELM " ZELM_VERSION ": deletes duplicate lines across text files.",
      "Results are written to the storage directory zelm#dir.",
      "",
      "Usage:  ZELM file_spec [/i (=case Insensitive)]",
      "",
  };
}

std::string PlainLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string ErrorReport(int number, std::string_view text) {
  std::vector<std::string> lines = ReportHeadLines();
  lines.push_back("ERROR: (#" + std::to_string(number) + ") - " + std::string(text));
  return ScreenLines(lines);
}

std::map<std::string, std::string> FilesIn(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    // is_regular_file follows links, so links have to be ruled out first.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The checks are EXPECTs, so a failed one does not stop the others and a result is still returned.
// As the expected screen is built from the order shown, a caller that needs certain inputs to be
// found must check order itself.
FinishedRun RunToFinish(const WholeRun& run, const std::vector<std::string>& args,
                        bool ignoring_case, RunOptions options) {
  const std::map<std::string, std::string> inputs_before = FilesIn(run.inputs);
  RunResult result = run.Run(args, options);
  FinishedRun finished;
  finished.order = AssimilatedNames(result.screen);
  EXPECT_EQ(result.exit_status, 0) << result.screen;
  EXPECT_FALSE(result.timed_out);
  std::set<std::string> noted;
  if (std::find(args.begin(), args.end(), "--lf") == args.end()) {
    for (const auto& [name, bytes] : inputs_before) {
      // Stored as shown, because the names in order come from the screen and StartedScreen looks
      // them up here.
      if (GetsLfNote(bytes)) noted.insert(ShownOnConsole(name));
    }
  }
  EXPECT_EQ(result.screen,
            CompleteRunScreen(run.inputs + "/", finished.order, ignoring_case, noted));
  if (std::find(args.begin(), args.end(), "--stats") == args.end()) {
    EXPECT_EQ(result.out, "");
  }
  finished.out = result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(FilesIn(run.inputs), inputs_before);
  EXPECT_FALSE(FileExists(run.storage + "/zelm#fil"));
  EXPECT_FALSE(FileExists(run.storage + "/qxgibber.tmp"));
  // The directory iterator throws if the directory does not exist, so storage is left empty in
  // that case.
  if (FileExists(run.storage)) finished.storage = FilesIn(run.storage);
  return finished;
}

}  // namespace testing_support
