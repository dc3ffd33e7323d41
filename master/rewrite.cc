#include "master/rewrite.h"

namespace master {

void ReplaceMasterWithScratch(text::TextFile& master, text::TextFile& scratch,
                              std::string_view master_name) {
  text::Close(master);
  text::Close(scratch);
  text::EraseFile(master);
  text::RenameFile(scratch, master_name);
}

}  // namespace master
