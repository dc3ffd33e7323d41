/*
 * Builds the list of inputs on one rank and turns it into bytes for the others. FindInputs walks
 * the directory, records each match and ends the process itself on an error. PackInputs and
 * UnpackInputs are a pair: nothing in the bytes labels a field, so both must treat the same fields
 * in the same order. The starts and the total are not sent, since CountStarts derives them from
 * the sizes on each side.
 */
#include "cluster/inputs.h"

#include <cerrno>

#include "cluster/packing.h"
#include "master/find_inputs.h"
#include "master/master_format.h"
#include "master/text_file.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "report/error_report.h"

namespace cluster {

void FindInputs(const master::FileSpec& spec, text::LineRule rule, master::InputOrder order,
                bool storage_open, Inputs& inputs) {
  master::InputEntries directory;
  master::OpenInputDirectoryOrHalt(spec.spec_directory, order, directory);
  if (storage_open && master::IsStorageDirectory(spec.spec_directory)) {
    report::ShowErrorAndHalt(report::kInputsClashWithStorage);
  }
  std::vector<platform::FileId> storage_files;
  if (storage_open) storage_files = master::StorageFilesOrHalt();
  std::string name;
  master::TextFile input;
  platform::FileStatus status;
  // Each input narrows this by an and, so only bits that every input has remain: files of 0644 and
  // 0600 leave no more than 0600.
  unsigned common_mode = master::kReadWriteBits;
  const unsigned mask = platform::CreationMask();
  while (master::NextInputOrHalt(directory, spec.spec_directory, spec.name_pattern, rule, name,
                                 input, status)) {
    // Asked only once an input has turned up: with no match at all the run ends below with the
    // report for no files found instead.
    if (!storage_open) {
      report::HaltOnIoFailure(
          report::IoOperation::kCreate,
          std::string(master::kStorageDirectory) + "/" + std::string(master::kDeletedLinesName),
          ENOENT);
    }
    // A result file of that name would land on a working file.
    if (master::IsWorkingFileName(name) || master::IsStorageFile(storage_files, status.id)) {
      report::ShowErrorAndHalt(report::kInputsClashWithStorage);
    }
    Input found;
    found.name = name;
    found.path = input.name;
    if (int error = platform::SizeOf(input.fd, found.size)) {
      report::HaltOnIoFailure(report::IoOperation::kOpen, input.name, error);
    }
    // A file of 0664 under a umask of 022 gives 0644.
    found.mode = status.permissions & master::kReadWriteBits & ~mask;
    found.id = status.id;
    common_mode &= status.permissions;
    platform::ConsoleWriteLine("Taking: " + platform::VisibleName(input.name));
    // Only the path, the size and the identity are needed later, so no descriptor stays open for
    // each input.
    master::CloseOrHalt(input);
    inputs.files.push_back(std::move(found));
  }
  if (inputs.files.empty()) report::ShowErrorAndHalt(report::kNoFilesFound);
  inputs.deleted_mode = master::WorkingMode(common_mode) & ~mask;
  CountStarts(inputs);
}

// Sizes 10, 0 and 5 give starts 0, 10 and 10 and a total of 15: an empty file shares its start
// with the next one. Clearing first lets it be called again on the same inputs.
void CountStarts(Inputs& inputs) {
  inputs.starts.clear();
  inputs.total = 0;
  for (const Input& input : inputs.files) {
    inputs.starts.push_back(inputs.total);
    inputs.total += input.size;
  }
}

static void PackId(std::string& bytes, const platform::FileId& id) {
  PackNumber(bytes, id.device);
  PackNumber(bytes, id.inode);
}

static platform::FileId UnpackId(Unpacking& from) {
  platform::FileId id;
  id.device = UnpackNumber(from);
  id.inode = UnpackNumber(from);
  return id;
}

// FindInputs leaves result_id, storage_id and deleted_id unset; they must be filled in before
// packing if the other ranks are to see them.
std::string PackInputs(const Inputs& inputs) {
  std::string bytes;
  PackNumber(bytes, inputs.files.size());
  for (const Input& input : inputs.files) {
    PackText(bytes, input.name);
    PackText(bytes, input.path);
    PackNumber(bytes, input.size);
    PackNumber(bytes, input.mode);
    PackId(bytes, input.id);
    PackId(bytes, input.result_id);
  }
  PackNumber(bytes, inputs.deleted_mode);
  PackText(bytes, inputs.storage);
  PackText(bytes, inputs.host);
  PackId(bytes, inputs.storage_id);
  PackId(bytes, inputs.deleted_id);
  return bytes;
}

bool UnpackInputs(std::string_view bytes, Inputs& inputs) {
  Unpacking from{bytes};
  const std::uint64_t count = UnpackNumber(from);
  inputs.files.clear();
  // Stopping at the first failed read keeps a damaged count from adding entries without end.
  for (std::uint64_t i = 0; i < count && from.ok; ++i) {
    Input input;
    input.name = UnpackText(from);
    input.path = UnpackText(from);
    input.size = UnpackNumber(from);
    input.mode = static_cast<unsigned>(UnpackNumber(from));
    input.id = UnpackId(from);
    input.result_id = UnpackId(from);
    inputs.files.push_back(std::move(input));
  }
  inputs.deleted_mode = static_cast<unsigned>(UnpackNumber(from));
  inputs.storage = UnpackText(from);
  inputs.host = UnpackText(from);
  inputs.storage_id = UnpackId(from);
  inputs.deleted_id = UnpackId(from);
  CountStarts(inputs);
  // Bytes left over count as damage too. On false, inputs may be partly filled and must not be
  // used.
  return from.ok && from.rest.empty();
}

}  // namespace cluster
