/*
 * Takes the results from empty working files to their final names. PrepareWorkingFiles runs first,
 * at rank 0, and records the identities of the directory and of each working file in inputs; the
 * other ranks compare what they see with those identities in EnterStorage and OpenWorkingFile
 * before they write. PutResultsInPlace comes last, once the writing is over. File names are
 * relative, so each rank must be in the storage directory when it uses them. Errors while
 * preparing go to HaltOnIoFailure, later ones are handed back in a Failure.
 */
#include "cluster/storage.h"

#include <cerrno>
#include <vector>

#include "master/master_format.h"
#include "platform/directory.h"
#include "report/error_report.h"
#include "zelmsort/sort_program.h"

namespace cluster {

using report::IoOperation;

// Numbers start at 1 because 0 is taken by the deleted lines: input 0 is written to the prefix
// followed by 1.
std::string ResultWorkingName(std::size_t index) {
  return std::string(zelmsort::kSortTemporaryPrefix) + std::to_string(index + 1);
}

std::string DeletedWorkingName() { return std::string(zelmsort::kSortTemporaryPrefix) + "0"; }

// The working files of a run that was stopped: the lock is this run's, so
// no run is at work on them.
static void RemoveStoppedRunsFiles() {
  // The names are collected first and erased after the listing is over, so that the directory does
  // not change while it is being read.
  std::vector<std::string> names;
  {
    platform::Directory directory;
    if (int error = platform::OpenDirectory(".", directory)) {
      report::HaltOnIoFailure(IoOperation::kOpen, ".", error);
    }
    std::string_view entry;
    int error = 0;
    while (platform::NextEntry(directory, entry, error)) {
      if (zelmsort::IsSortTemporaryName(entry)) names.emplace_back(entry);
    }
    if (error != 0) report::HaltOnIoFailure(IoOperation::kRead, ".", error);
  }
  for (const std::string& name : names) {
    platform::FileStatus status;
    // Only regular files are erased. A directory that happens to have such a name stays, and so
    // does a name whose status cannot be had.
    if (platform::StatusOfName(name, status) != 0 || !status.is_regular) continue;
    if (int error = platform::EraseFile(name)) {
      // ENOENT means that the file is already gone, which is all that is wanted here.
      if (error != ENOENT) report::HaltOnIoFailure(IoOperation::kErase, name, error);
    }
  }
}

// A name the run will put a file under: whatever has it goes then, but a
// directory cannot, which is zelm's failed create of that file.
static void CheckReplaceable(const std::string& name) {
  platform::FileStatus status;
  // A name that does not exist yet passes, as its status call fails; so does an ordinary file,
  // which the rename will replace.
  if (platform::StatusOfName(name, status) == 0 && status.is_directory) {
    report::HaltOnIoFailure(IoOperation::kCreate, name, EISDIR);
  }
}

// Private until it is put in place, whatever the umask: every rank writes it.
static platform::FileId MakeWorkingFile(const std::string& name) {
  platform::Fd fd;
  if (int error = platform::CreateFresh(name, master::kPrivateMode, fd)) {
    report::HaltOnIoFailure(IoOperation::kCreate, name, error);
  }
  platform::FileStatus status;
  // The umask can take bits away from the mode given at creation, so the mode is set again on the
  // open file.
  if (int error = platform::SetPermissions(fd, master::kPrivateMode)) {
    report::HaltOnIoFailure(IoOperation::kCreate, name, error);
  }
  // The identity is read through the descriptor, so it belongs to the file just created, whatever
  // happens to the name.
  if (int error = platform::StatusOf(fd, status)) {
    report::HaltOnIoFailure(IoOperation::kOpen, name, error);
  }
  if (int error = platform::CloseFile(fd)) {
    report::HaltOnIoFailure(IoOperation::kClose, name, error);
  }
  return status.id;
}

void PrepareWorkingFiles(Inputs& inputs) {
  RemoveStoppedRunsFiles();
  const std::string deleted(master::kDeletedLinesName);
  CheckReplaceable(deleted);
  // Every name is checked before the old file of deleted lines is erased: a run refused here
  // leaves that file as it was.
  for (const Input& input : inputs.files) CheckReplaceable(input.name);
  // Only a complete run leaves one.
  if (int error = platform::EraseFile(deleted)) {
    if (error != ENOENT) report::HaltOnIoFailure(IoOperation::kErase, deleted, error);
  }
  inputs.deleted_id = MakeWorkingFile(DeletedWorkingName());
  for (std::size_t i = 0; i < inputs.files.size(); ++i) {
    inputs.files[i].result_id = MakeWorkingFile(ResultWorkingName(i));
  }
  platform::FileStatus status;
  // Taken under the name \".\", as EnterStorage does after going in by path, so that the two can
  // be compared.
  if (int error = platform::StatusOf(".", status)) {
    report::HaltOnIoFailure(IoOperation::kOpen, inputs.storage, error);
  }
  inputs.storage_id = status.id;
}

// The same file, as far as another host can tell: a network file system
// numbers its devices per host, the inodes alike.
static bool SameFile(const platform::FileId& a, const platform::FileId& b, bool same_host) {
  // Inode 77 on device 5 and inode 77 on device 9 are the same file when seen from two hosts, but
  // two files when seen from one.
  return a.inode == b.inode && (!same_host || a.device == b.device);
}

static void FailNotShared(const Inputs& inputs, Failure& failure) {
  FailNumbered(failure, report::kStorageDirectoryRefused,
               "It does not see the " + std::string(master::kStorageDirectory) +
                   " that rank 0 locked at " + inputs.storage +
                   ": every rank must see the same files.");
}

void EnterStorage(const Job& job, const Inputs& inputs, Failure& failure) {
  if (job.rank == 0) return;
  if (int error = platform::ChangeDirectory(inputs.storage)) {
    FailOperation(failure, IoOperation::kChangeDirectory, inputs.storage, error);
    return;
  }
  // Decides whether device numbers count in the comparisons below.
  const bool same_host = job.host == inputs.host;
  platform::FileStatus here, deleted;
  if (int error = platform::StatusOf(".", here)) {
    FailOperation(failure, IoOperation::kOpen, inputs.storage, error);
    return;
  }
  // On another host an equal inode number alone could be chance, as two file systems may both use
  // it. So the working file of the deleted lines must also be there and have the inode rank 0
  // recorded.
  if (!SameFile(here.id, inputs.storage_id, same_host) ||
      platform::StatusOfName(DeletedWorkingName(), deleted) != 0 ||
      !SameFile(deleted.id, inputs.deleted_id, same_host)) {
    FailNotShared(inputs, failure);
  }
}

bool OpenWorkingFile(const std::string& name, const platform::FileId& made, platform::Fd& fd,
                     Failure& failure) {
  if (int error = platform::OpenForWriting(name, fd)) {
    FailOperation(failure, IoOperation::kOpen, name, error);
    return false;
  }
  platform::FileStatus status;
  if (int error = platform::StatusOf(fd, status)) {
    FailOperation(failure, IoOperation::kOpen, name, error);
    return false;
  }
  // Only the inode is compared, since the function is not told whether rank 0 is on the same host.
  // The check is made on the open descriptor, so it holds for the very file that will be written.
  if (status.id.inode != made.inode) {
    FailNumbered(failure, report::kStorageDirectoryRefused,
                 "Its " + name + " in " + std::string(master::kStorageDirectory) +
                     " is not the file rank 0 made: every rank must see the same files.");
    return false;
  }
  return true;
}

// The writer still holds lines in memory, so they must be flushed before fd is closed. The result
// of the close counts too: a network file system may report a failed write only then.
void FinishWorkingFile(text::LineWriter& writer, platform::Fd& fd, const std::string& name,
                       Failure& failure) {
  if (int error = text::FlushWriter(writer)) {
    FailOperation(failure, IoOperation::kWrite, name, error);
    return;
  }
  if (int error = platform::CloseFile(fd)) FailOperation(failure, IoOperation::kClose, name, error);
}

// Gives the working file its bits and puts it under name.
static bool PutInPlace(const std::string& working, const std::string& name, unsigned mode,
                       Failure& failure) {
  platform::Fd fd;
  if (int error = platform::OpenForWriting(working, fd)) {
    FailOperation(failure, IoOperation::kOpen, working, error);
    return false;
  }
  // The bits are set while the file still has its working name, so a result never shows up under
  // its own name with the private mode.
  if (int error = platform::SetPermissions(fd, mode)) {
    FailOperation(failure, IoOperation::kCreate, name, error);
    return false;
  }
  if (int error = platform::CloseFile(fd)) {
    FailOperation(failure, IoOperation::kClose, working, error);
    return false;
  }
  int where_failed = 0;
  if (int error = platform::ReplaceFile(working, name, where_failed)) {
    // Once the two have traded places, what is left to remove is the old file.
    FailOperation(failure, where_failed == 0 ? IoOperation::kRename : IoOperation::kErase, working,
                  error);
    return false;
  }
  return true;
}

void PutResultsInPlace(const Inputs& inputs, Failure& failure) {
  for (std::size_t i = 0; i < inputs.files.size(); ++i) {
    // The first failure ends the loop and leaves zelm_del.dat out. If the third of five results
    // fails, the first two already have their names, but the missing zelm_del.dat tells that the
    // run is not complete.
    if (!PutInPlace(ResultWorkingName(i), inputs.files[i].name, inputs.files[i].mode, failure)) {
      return;
    }
  }
  PutInPlace(DeletedWorkingName(), std::string(master::kDeletedLinesName), inputs.deleted_mode,
             failure);
}

}  // namespace cluster
