/*
 * Both files are closed first; the replacement then works on the two fixed names.
 */
#include "master/rewrite.h"

#include "master/master_format.h"

namespace master {

void ReplaceMasterWithScratch(text::TextFile& master, text::TextFile& scratch) {
  text::Close(master);
  text::Close(scratch);
  text::ReplaceFile(kScratchName, kMasterName);
}

}  // namespace master
