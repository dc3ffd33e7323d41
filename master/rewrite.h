#pragma once

#include "text/text_file.h"

namespace master {

// Ends a rewriting pass: closes the master and the scratch file, and puts
// the scratch file in the master's place; the old master is removed.
void ReplaceMasterWithScratch(text::TextFile& master, text::TextFile& scratch);

}  // namespace master
