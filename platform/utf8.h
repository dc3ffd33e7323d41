// The shape of well-formed UTF-8: plain byte logic, no call to the system,
// here so that the console (which shows names) and text/ (which folds
// lines) judge bytes by one rule.
#pragma once

#include <cstddef>

namespace platform {

inline bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at p, which has left bytes
// (at least one) to its end: 2 to 4, or 0 when the sequence is ill-formed
// or cut short by the end, and for a byte below 0x80. The bounds on the
// second byte are what rule out overlong forms (C0, C1, E0 80-9F, F0 80-8F),
// surrogates (ED A0-BF) and code points past U+10FFFF (F4 90-BF, F5-FF).
inline std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
  const unsigned char lead = p[0];
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return left >= 2 && IsUtf8Continuation(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return left >= 3 && p[1] >= low && p[1] <= high && IsUtf8Continuation(p[2]) ? 3 : 0;
  }
  if (lead < 0xF5) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && p[1] >= low && p[1] <= high && IsUtf8Continuation(p[2]) &&
                   IsUtf8Continuation(p[3])
               ? 4
               : 0;
  }
  return 0;
}

}  // namespace platform
