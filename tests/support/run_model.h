// A model of a whole run of zelm, written from the rules alone: DOS lines
// (or Linux lines, for a run with --lf), the files in the order found, one survivor per line (per
// folded line with /i), every other occurrence in zelm_del.dat in the sort's text order. It holds
// views into the inputs and one entry per distinct line, so that runs of millions of lines are
// checked in seconds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/whole_run.h"
#include "text/line_rule.h"

namespace testing_support {

// The eight code-page-437 letters that fold, small to capital.
extern const std::vector<std::pair<unsigned char, unsigned char>> kCodePageFolds;

// The code points of text; none when it is not well-formed UTF-8.
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view text);
// The simple case folding of the letters the model knows; none for others.
std::optional<char32_t> KnownFold(char32_t point);
// Whether every letter of the files' well-formed UTF-8 lines is known.
bool ModelKnowsLetters(const std::vector<InputFile>& files,
                       text::LineRule rule = text::LineRule::kDos);
// The key a line is compared by under /i, and the sort's folded key. A
// letter the model does not know is a test failure.
std::string ModelFold(std::string_view line);

// The options of a modelled run beyond /i and the line rule.
struct ModelOptions {
  bool keep_empty = false;  // --keep-empty: every empty line stays
  bool stats = false;       // --stats: the table of counts on stdout
};

// Of the run's lines, in the order of the master, which survive: of every
// group of equal lines (equal once folded, with /i) the spelling that sorts
// last, in its last occurrence; with keep_empty every empty line too.
std::vector<bool> ModelSurvivors(const std::vector<std::string_view>& lines, bool ignoring_case,
                                 bool keep_empty = false);
// What a complete run must leave in zelm#dir for the inputs taken in order,
// read by rule; its files' lines ended by rule too (a Linux line that ends in
// a CR with CR LF, so that it reads back with its CR).
std::map<std::string, std::string> ModelStorage(const std::vector<InputFile>& in_order,
                                                bool ignoring_case,
                                                text::LineRule rule = text::LineRule::kDos,
                                                bool keep_empty = false);
// What --stats prints for the inputs taken in order: a heading, a row per
// input (lines read, kept, deleted, its name as the console shows it), the
// total row; each count right-aligned under a column as wide as its heading
// or its total.
std::string ModelStatsTable(const std::vector<InputFile>& in_order, bool ignoring_case,
                            text::LineRule rule = text::LineRule::kDos, bool keep_empty = false);

// Bytes as a C++ literal, to paste into a test.
std::string Literal(std::string_view bytes);

// Runs zelm over the inputs (all of START/in, with /i if ignoring_case, with
// --lf for the Linux rule, with --keep-empty and --stats as more says); what
// differs from the model, or nothing: the exit status, the screen (with the
// note on LF line ends where the DOS rule reads one), stdout (the table with
// --stats, else nothing) and stderr, the inputs, the entries and files of
// zelm#dir.
std::string RunMismatch(const std::vector<InputFile>& files, bool ignoring_case,
                        text::LineRule rule = text::LineRule::kDos, ModelOptions more = {});

}  // namespace testing_support
