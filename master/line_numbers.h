#pragma once

#include <string_view>

#include "text/text_file.h"

namespace master {

// Puts the five-digit line number and a blank in front of every line.
void AddLineNumbers(text::TextFile& master, std::string_view master_name);

// Takes the first six bytes off every line again.
void RemoveLineNumbers(text::TextFile& master, std::string_view master_name);

}  // namespace master
