#pragma once

#include "text/text_file.h"

namespace master {

// Ends a rewriting pass: closes the master and the scratch file, erases the
// master and gives the scratch file the master's name.
void ReplaceMasterWithScratch(text::TextFile& master, text::TextFile& scratch);

}  // namespace master
