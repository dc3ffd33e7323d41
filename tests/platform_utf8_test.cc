// The well-formed UTF-8 sequences, which the console shows and the fold
// decodes, against UTF-8 written out the plain way.

#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.h"
#include "tests/support/utf8.h"

namespace {

std::size_t LengthOf(const std::string& bytes) {
  return platform::Utf8SequenceLength(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      bytes.size());
}

// Every code point from U+0080 on is its own length, whatever follows it,
// and nothing when cut short; a surrogate's form is none.
TEST(PlatformUtf8, EveryCodePointIsOneSequenceAndNoneWhenCutShort) {
  for (char32_t point = 0x80; point <= 0x10FFFF; ++point) {
    const std::string sequence = testing_support::Utf8(point);
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    ASSERT_EQ(LengthOf(sequence), surrogate ? 0 : sequence.size())
        << std::hex << static_cast<unsigned>(point);
    ASSERT_EQ(LengthOf(sequence + "\x80z"), surrogate ? 0 : sequence.size())
        << std::hex << static_cast<unsigned>(point);
    for (std::size_t cut = 1; cut < sequence.size(); ++cut) {
      ASSERT_EQ(LengthOf(sequence.substr(0, cut)), 0u)
          << std::hex << static_cast<unsigned>(point) << " cut at " << cut;
    }
  }
}

TEST(PlatformUtf8, AnyOtherStartIsNone) {
  const std::string cases[] = {
      "a",  // below 0x80: no sequence of its own
      std::string(1, '\0'),
      "\x80\x80",  // a continuation without its lead
      "\xBF",
      "\xC0\x80",  // overlong forms
      "\xC1\xBF",
      "\xE0\x9F\xBF",
      "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",
      "\xFF",
      "\xC3(",  // a lead without its continuation
      "\xE2\x82(",
      "\xF0\x9F\x98(",
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(LengthOf(bytes), 0u) << testing::PrintToString(bytes);
  }
}

}  // namespace
