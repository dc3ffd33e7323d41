// Random inputs for whole runs: files of DOS and Linux lines with CR, LF,
// Ctrl-Z, NUL, high bytes, UTF-8 letters with their case partners, code
// page 437 bytes, ill-formed sequences, marker-like lines, shared lines and
// case variants, drawn from a seed. Runs of zelm over them are checked
// against the model of a run, runs of zelm-mpi against zelm.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_model.h"
#include "tests/support/whole_run.h"

namespace testing_support {

// Letters with their case partners (and, last, spellings that only look like
// partners: dotted İ is not i without the Turkic rule).
inline const std::vector<std::vector<std::string>> kLetterClasses = {
    {"\xC3\xA9", "\xC3\x89"},              // é É
    {"\xC3\xBC", "\xC3\x9C"},              // ü Ü
    {"\xC3\xA1", "\xC3\x81"},              // á Á: C3 81 holds code page 437's ü
    {"\xC3\xBA", "\xC3\x9A"},              // ú Ú: C3 9A holds code page 437's Ü
    {"\xD0\xB6", "\xD0\x96"},              // ж Ж
    {"\xD1\x91", "\xD0\x81"},              // ё Ё
    {"\xD0\xBA", "\xD0\x9A"},              // к К
    {"\xCF\x83", "\xCE\xA3", "\xCF\x82"},  // σ Σ ς
    {"\xCE\xBC", "\xCE\x9C", "\xC2\xB5"},  // μ Μ micro sign
    {"k", "K", "\xE2\x84\xAA"},            // k K Kelvin sign
    {"\xC3\x9F", "\xE1\xBA\x9E"},          // ß ẞ
    {"i", "I", "\xC4\xB0"},                // i I İ
};

// Bytes of code page 437 text, or stray in UTF-8: none can begin a sequence,
// so a line holding one is never well-formed UTF-8.
inline const std::vector<std::string> kStrayBytes = {
    "\x84", "\x8E", "\x81", "\x9A", "\x94", "\x99", "\x86", "\x8F", "\x91", "\x92", "\x82", "\x90",
    "\xA4", "\xA5", "\x87", "\x80", "\xA9", "\xBF", "\xC0", "\xC1", "\xF8", "\xFE", "\xFF",
};

// Sequences that are not well-formed UTF-8 whatever stands around them:
// cut short, surrogate, overlong, beyond U+10FFFF.
inline const std::vector<std::string> kIllFormed = {
    "\xC3x",        "\xE2\x84z",        "\xED\xA0\x80",     "\xC0\xAF",
    "\xE0\x80\xAF", "\xF0\x82\x82\xAC", "\xF4\x90\x80\x80",
};

// NUL, LF, Esc and DEL are data like any letter.
inline const std::string kAscii("aAbBzZ 09~[#.-\t\n\x1B\x7F\0", 19);

// Names to draw the inputs from: blanks, a leading '-', no extension, names
// differing only in case, UTF-8 and code page 437 bytes.
inline const std::vector<std::string> kNames = {
    "a.txt",
    "A.TXT",
    "b.txt",
    "list one.txt",
    "-lead.txt",
    "\xC3\xBC"
    "ber.txt",
    "\x81"
    "ber.txt",
    "notes",
    "k.dat",
    "\xE2\x84\xAA.dat",
    "K.DAT",
    "z.",
};

struct Generator {
  std::mt19937_64 random;
  std::vector<std::string> names;   // of this seed's inputs
  std::vector<std::string> shared;  // lines to spread over the files

  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  }
  bool Chance(int percent) { return static_cast<int>(Below(100)) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[Below(from.size())];
  }

  // A line of random pieces of one flavour: plain ASCII, UTF-8 letters, code
  // page 437 bytes, or anything, ill-formed sequences included.
  std::string FreshLine() {
    const std::size_t flavour = std::array<std::size_t, 5>{0, 1, 1, 2, 3}[Below(5)];
    std::string line;
    const std::size_t pieces = Below(9);
    for (std::size_t p = 0; p < pieces; ++p) {
      const std::size_t roll = Below(100);
      if (flavour == 0 || roll < 50) {
        line.push_back(kAscii[Below(kAscii.size())]);
      } else if (flavour == 1 || (flavour == 3 && roll < 75)) {
        line += Pick(Pick(kLetterClasses));
      } else if (flavour == 2 || roll < 92) {
        line += Pick(kStrayBytes);
      } else {
        line += Pick(kIllFormed);
      }
    }
    // A long beginning that many lines share keeps comparisons going past
    // the first bytes.
    if (Chance(10)) line = std::string(8 + Below(300), 'L') + line;
    return line;
  }

  // The same line with letters swapped for case partners here and there.
  // Ill-formed sequences stay as they are: a byte swapped inside one could
  // make it well-formed.
  std::string Variant(std::string_view line) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
      bool swapped = false;
      for (const std::string& ill : kIllFormed) {
        if (line.substr(i, ill.size()) == ill) {
          out += ill;
          i += ill.size();
          swapped = true;
          break;
        }
      }
      if (swapped) continue;
      for (const auto& letters : kLetterClasses) {
        for (const std::string& letter : letters) {
          if (line.substr(i, letter.size()) == letter) {
            out += Chance(50) ? Pick(letters) : letter;
            i += letter.size();
            swapped = true;
            break;
          }
        }
        if (swapped) break;
      }
      if (swapped) continue;
      auto byte = static_cast<unsigned char>(line[i++]);
      if (byte < 0x80 && std::isalpha(byte) && Chance(50)) byte ^= 0x20;
      for (const auto& [small, capital] : kCodePageFolds) {
        if ((byte == small || byte == capital) && Chance(50))
          byte = byte == small ? capital : small;
      }
      out.push_back(static_cast<char>(byte));
    }
    return out;
  }

  // A line that begins as the run's markers do.
  std::string MarkerLike(const std::string& own_name) {
    switch (Below(6)) {
      case 0:
        return MarkerLine(own_name);
      case 1:
        return MarkerLine(Pick(names));
      case 2:
        return MarkerLine(Variant(Pick(names)));
      case 3:
        return MarkerLine("ghost.txt");
      case 4:
        return MarkerLine("");
      default:
        return MarkerPrefix().substr(0, 1 + Below(MarkerPrefix().size()));
    }
  }

  std::string Line(const std::string& own_name, const std::vector<std::string>& earlier) {
    const std::size_t roll = Below(100);
    if (roll < 25) return Pick(shared);
    if (roll < 40) return Variant(Pick(shared));
    if (roll < 48 && !earlier.empty()) return Pick(earlier);
    if (roll < 53 && !earlier.empty()) return Variant(Pick(earlier));
    if (roll < 61) return "";
    if (roll < 71) return MarkerLike(own_name);
    return FreshLine();
  }

  std::string FileBytes(const std::string& own_name) {
    switch (Below(30)) {
      case 0:
        return "";
      case 1:
        return std::string(1 + Below(4), '\r');
      case 2:
        return std::string(1 + Below(4), '\n');
      case 3:
        return std::string(1 + Below(3), '\x1A');
    }
    std::string bytes;
    std::vector<std::string> earlier;
    const std::size_t count = 1 + Below(14);
    // A file of Linux text: LF line ends, now and then a CR LF.
    const bool lf_ends = Chance(25);
    for (std::size_t n = 0; n < count; ++n) {
      earlier.push_back(Line(own_name, earlier));
      bytes += earlier.back();
      const bool last = n + 1 == count;
      const std::size_t end = Below(100);
      if (lf_ends) {
        if (end < (last ? 50 : 88)) {
          bytes += "\n";
        } else if (end < (last ? 55 : 92)) {
          bytes += "\r\n";
        } else if (last && end >= 80) {
          bytes += "\x1A" + Line(own_name, earlier) + "\n";
        }
        // else: no end, so this line runs on into the next
        continue;
      }
      if (end < (last ? 45 : 72)) {
        bytes += "\r\n";
      } else if (end < (last ? 55 : 92)) {
        bytes += "\r";
      } else if (last && end < 75) {
        // no line end
      } else if (last) {
        // Ctrl-Z, at times between CR and LF, then lines that do not count.
        bytes += Chance(30) ? "\r\x1A\n" : "\x1A";
        bytes += Line(own_name, earlier) + "\r\n" + Line(own_name, earlier);
      }
      // else: no end, so this line runs on into the next
    }
    return bytes;
  }

  std::vector<InputFile> Inputs() {
    std::vector<std::string> pool = kNames;
    std::shuffle(pool.begin(), pool.end(), random);
    names.assign(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(1 + Below(5)));
    shared.clear();
    const std::size_t count = 2 + Below(6);
    for (std::size_t n = 0; n < count; ++n) shared.push_back(FreshLine());
    shared.push_back(MarkerLine(Pick(names)));
    std::vector<InputFile> files;
    for (const std::string& name : names) files.push_back({name, FileBytes(name)});
    return files;
  }
};

}  // namespace testing_support
