// Numbers and texts packed into bytes, for what one rank tells others in a
// broadcast: the inputs, the splitters, a failure.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace cluster {

inline void PackNumber(std::string& bytes, std::uint64_t number) {
  char raw[sizeof number];
  std::memcpy(raw, &number, sizeof number);
  bytes.append(raw, sizeof raw);
}

inline void PackText(std::string& bytes, std::string_view text) {
  PackNumber(bytes, text.size());
  bytes.append(text);
}

// Reads back what was packed, in the same order; a short read gives zeros
// and empty texts and clears ok.
struct Unpacking {
  std::string_view rest;
  bool ok = true;
};

inline std::uint64_t UnpackNumber(Unpacking& from) {
  std::uint64_t number = 0;
  if (from.rest.size() < sizeof number) {
    from.ok = false;
    return 0;
  }
  std::memcpy(&number, from.rest.data(), sizeof number);
  from.rest.remove_prefix(sizeof number);
  return number;
}

inline std::string UnpackText(Unpacking& from) {
  const std::uint64_t size = UnpackNumber(from);
  if (size > from.rest.size()) {
    from.ok = false;
    return std::string();
  }
  std::string text(from.rest.substr(0, size));
  from.rest.remove_prefix(size);
  return text;
}

}  // namespace cluster
