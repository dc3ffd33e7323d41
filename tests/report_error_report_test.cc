// The numbered error reports and the reports of failed file operations.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "report/error_report.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using report::IoOperation;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

// Looks up the text of an error by its number. The numbers 1 to 6 and 9 have entries of their own;
// the rest of the table holds numbers on both sides of them and in the gap, down to a negative
// one, which must get the same answer as 9 instead of reading past a table.
TEST(ReportErrorReport, EachNumberHasItsText) {
  const struct {
    int number;
    std::string text;
  } cases[] = {
      {1, "invalid number of command line parameters."},
      {2, "unable to create or use storage directory."},
      {3, "no files found to process."},
      {4, "too many lines to process."},
      {5, "input files clash with storage directory."},
      {6, "sort program failed."},
      {9, "undefined error."},
      // Numbers without a text of their own.
      {0, "undefined error."},
      {7, "undefined error."},
      {8, "undefined error."},
      {10, "undefined error."},
      {-1, "undefined error."},
  };
  for (const auto& error : cases) {
    // The streamed number tells which row failed, since several rows expect the same text.
    EXPECT_EQ(report::ErrorText(error.number), error.text) << "error " << error.number;
  }
}

// One row of the errno mapping: the three inputs of report::DosErrorNumber and the number it must
// return. The rows are filled by position, so the order of the fields matters.
struct DosCase {
  IoOperation operation;
  int error;
  // Tells whether the directory that should hold the file is missing. In these rows it changes the
  // result just for ENOENT: opening a file gives 2 when it is false and 3 when it is true, while
  // EACCES stays 5 and ENOTEMPTY stays 162 with it set.
  bool directory_missing;
  int dos_number;
};

// Checks the mapping as a pure function, with no file touched. The errno decides most rows; the
// operation matters for ENOENT, where a change of directory gives 3 whatever the flag says,
// because the missing thing is itself a directory.
TEST(ReportErrorReport, ErrnoMapsToTheDosErrorNumber) {
  const DosCase cases[] = {
      // A missing file, unless it is its directory that is missing.
      {IoOperation::kOpen, ENOENT, false, 2},
      {IoOperation::kCreate, ENOENT, false, 2},
      {IoOperation::kErase, ENOENT, false, 2},
      {IoOperation::kRename, ENOENT, false, 2},
      {IoOperation::kOpen, ENOENT, true, 3},
      {IoOperation::kCreate, ENOENT, true, 3},
      {IoOperation::kChangeDirectory, ENOENT, false, 3},
      {IoOperation::kChangeDirectory, ENOENT, true, 3},
      // A path that leads nowhere.
      {IoOperation::kOpen, ENOTDIR, false, 3},
      {IoOperation::kCreate, ENOTDIR, true, 3},
      {IoOperation::kOpen, ENAMETOOLONG, false, 3},
      {IoOperation::kOpen, ELOOP, false, 3},
      {IoOperation::kChangeDirectory, ENOTDIR, false, 3},
      // Out of descriptors.
      {IoOperation::kOpen, EMFILE, false, 4},
      {IoOperation::kCreate, ENFILE, false, 4},
      // Not enough memory for what the operation needed.
      {IoOperation::kRead, ENOMEM, false, 8},
      {IoOperation::kOpen, ENOMEM, false, 8},
      // Access denied, whatever the cause.
      {IoOperation::kOpen, EACCES, false, 5},
      {IoOperation::kCreate, EACCES, true, 5},
      {IoOperation::kErase, EPERM, false, 5},
      {IoOperation::kOpen, EISDIR, false, 5},
      {IoOperation::kRename, EEXIST, false, 5},
      {IoOperation::kErase, EBUSY, false, 5},
      {IoOperation::kCreate, ETXTBSY, false, 5},
      {IoOperation::kChangeDirectory, EACCES, false, 5},
      // Disk full.
      {IoOperation::kWrite, ENOSPC, false, 101},
      {IoOperation::kClose, ENOSPC, false, 101},
      {IoOperation::kWrite, EDQUOT, false, 101},
      // The file-size limit stops a write as a full disk does.
      {IoOperation::kWrite, EFBIG, false, 101},
      {IoOperation::kCreate, EROFS, false, 150},
      {IoOperation::kRename, EROFS, false, 150},
      // Everything else is a general failure.
      {IoOperation::kRead, EIO, false, 162},
      {IoOperation::kRead, EAGAIN, false, 162},  // a file with no data to give now
      {IoOperation::kEndTest, EIO, false, 162},
      {IoOperation::kRename, EXDEV, false, 162},
      {IoOperation::kRead, EINVAL, false, 162},
      {IoOperation::kClose, EBADF, false, 162},
      {IoOperation::kErase, ENOTEMPTY, true, 162},
  };
  for (const DosCase& dos : cases) {
    EXPECT_EQ(report::DosErrorNumber(dos.operation, dos.error, dos.directory_missing),
              dos.dos_number)
        << "operation " << static_cast<int>(dos.operation) << ", errno " << dos.error
        << (dos.directory_missing ? ", directory missing" : "");
  }
}

// The line is built from three parts: the error number as three decimal digits, then the operation
// and the errno as four uppercase hexadecimal digits each. A failed write with ENOSPC, errno 28 on
// Linux, gives 101 at 0004:001C. The expected offsets hold Linux errno values, so a platform that
// numbers EDQUOT or ENOTRECOVERABLE differently would need other rows. The line ends in CR LF.
TEST(ReportErrorReport, RuntimeErrorLineShowsNumberOperationAndErrno) {
  const struct {
    int number;
    IoOperation operation;
    int error;
    std::string line;
  } cases[] = {
      {2, IoOperation::kOpen, ENOENT, "Runtime error 002 at 0001:0002.\r\n"},
      {3, IoOperation::kCreate, ENOTDIR, "Runtime error 003 at 0002:0014.\r\n"},
      {4, IoOperation::kRead, EMFILE, "Runtime error 004 at 0003:0018.\r\n"},
      {101, IoOperation::kWrite, ENOSPC, "Runtime error 101 at 0004:001C.\r\n"},
      {101, IoOperation::kClose, EDQUOT, "Runtime error 101 at 0005:007A.\r\n"},
      {5, IoOperation::kErase, EACCES, "Runtime error 005 at 0006:000D.\r\n"},
      {150, IoOperation::kRename, EROFS, "Runtime error 150 at 0007:001E.\r\n"},
      {3, IoOperation::kChangeDirectory, ENOENT, "Runtime error 003 at 0008:0002.\r\n"},
      {162, IoOperation::kEndTest, EIO, "Runtime error 162 at 0009:0005.\r\n"},
      {162, IoOperation::kRead, ENOTRECOVERABLE, "Runtime error 162 at 0003:0083.\r\n"},
  };
  for (const auto& runtime : cases) {
    EXPECT_EQ(report::RuntimeErrorLine(runtime.number, runtime.operation, runtime.error),
              runtime.line);
  }
}

// The usage text that comes before a numbered error. Reports of failed operations and of exhausted
// memory are compared without it.
const std::string kPlainReportHead =
    testing_support::PlainLines(testing_support::ReportHeadLines());

// Runs a report in a child process of a death test, with no controlling
// terminal (so the console is stderr) and the current directory given;
// stdout and stderr are kept in files for the parent to compare.
class ReportErrorReportDeathTest : public testing::Test {
 protected:
  // The statuses 120 to 123 mark a failed setup or a report that came back. No test expects them,
  // so such a failure can't pass for a result; keep new expected statuses clear of them. Leaving
  // by _exit skips destructors, so the child does not remove the directories that the parent still
  // has to read.
  [[noreturn]] void InChild(const std::function<void()>& report) {
    ::setsid();
    // Relative names in a report are completed from this directory, so it must be set before the
    // report runs. The paths opened next have to be absolute, as they are used after the change.
    if (::chdir(work.path.c_str()) != 0) ::_exit(120);
    // O_TRUNC gives each run in a loop an empty file; without it, the tail of a longer earlier
    // report could survive behind a shorter one.
    int out = ::open(OutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = ::open(ErrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0) ::_exit(121);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // Must end the process by itself. The exit status it chooses is what EXPECT_EXIT sees.
    report();
    ::_exit(122);  // a report that returns
  }
  std::string OutPath() const { return streams.path + "/out"; }
  std::string ErrPath() const { return streams.path + "/err"; }

  TempDir work;
  // Kept apart from the work directory so that the captured output does not add files to the
  // directory the report runs in.
  TempDir streams;
};

// The number serves twice, as the exit status and inside the message, and nothing may reach
// stdout.
TEST_F(ReportErrorReportDeathTest, NumberedErrorShowsTheUsageAndEndsWithTheNumber) {
  for (int number : {1, 2, 3, 4, 5, 6, 9}) {
    SCOPED_TRACE(number);
    // The empty pattern matches anything. The child's stderr goes to a file, so the text is
    // compared exactly below instead of by this pattern.
    EXPECT_EXIT(InChild([number] { report::ShowErrorAndHalt(number); }),
                testing::ExitedWithCode(number), "");
    EXPECT_EQ(ReadFileBytes(ErrPath()), kPlainReportHead + "ERROR: (#" + std::to_string(number) +
                                            ") - " + std::string(report::ErrorText(number)) + "\n");
    EXPECT_EQ(ReadFileBytes(OutPath()), "");
  }
}

// No operation really fails here: the errno is handed in, and HaltOnIoFailure must find out by
// itself whether the directory exists. With ENOENT, "missing.txt" lies in the work directory,
// which is there, and gives 2; "gone/zelm#fil" lies in a directory never made, and gives 3.
TEST_F(ReportErrorReportDeathTest, FailedOperationIsNamedOnTheConsoleAndCodedOnStdout) {
  const std::string dir = work.path;
  // Needed by the row that expects 002 for a file missing from zelm#dir; without this directory
  // the number would be 003.
  ASSERT_EQ(::mkdir((dir + "/zelm#dir").c_str(), 0777), 0);
  const struct {
    IoOperation operation;
    // A relative name appears in the sentence with the work directory put before it, and an
    // absolute one stays as it is.
    std::string name;  // as the program gave it: relative to the work directory or not
    int error;
    std::string sentence;
    std::string runtime_line;
    // Equals the number in the runtime line. The largest, 162, still fits the eight bits that an
    // exit status keeps.
    int status;
  } cases[] = {
      {IoOperation::kCreate, "zelm#dir/zelm#fil", ENOTDIR,
       "Cannot create " + dir + "/zelm#dir/zelm#fil: Not a directory.",
       "Runtime error 003 at 0002:0014.\r\n", 3},
      // A missing file in a directory that is there, and in one that is not.
      {IoOperation::kOpen, dir + "/zelm#dir/missing.txt", ENOENT,
       "Cannot open " + dir + "/zelm#dir/missing.txt: No such file or directory.",
       "Runtime error 002 at 0001:0002.\r\n", 2},
      {IoOperation::kOpen, "missing.txt", ENOENT,
       "Cannot open " + dir + "/missing.txt: No such file or directory.",
       "Runtime error 002 at 0001:0002.\r\n", 2},
      {IoOperation::kOpen, "/missing.txt", ENOENT,
       "Cannot open /missing.txt: No such file or directory.",
       "Runtime error 002 at 0001:0002.\r\n", 2},
      {IoOperation::kCreate, "gone/zelm#fil", ENOENT,
       "Cannot create " + dir + "/gone/zelm#fil: No such file or directory.",
       "Runtime error 003 at 0002:0002.\r\n", 3},
      {IoOperation::kOpen, dir + "/gone/deeper/a.txt", ENOENT,
       "Cannot open " + dir + "/gone/deeper/a.txt: No such file or directory.",
       "Runtime error 003 at 0001:0002.\r\n", 3},
      {IoOperation::kChangeDirectory, "zelm#dir", ENOENT,
       "Cannot change directory to " + dir + "/zelm#dir: No such file or directory.",
       "Runtime error 003 at 0008:0002.\r\n", 3},
      {IoOperation::kRead, "a.txt", EIO, "Cannot read " + dir + "/a.txt: Input/output error.",
       "Runtime error 162 at 0003:0005.\r\n", 162},
      {IoOperation::kWrite, "zelm#fil", ENOSPC,
       "Cannot write " + dir + "/zelm#fil: No space left on device.",
       "Runtime error 101 at 0004:001C.\r\n", 101},
      {IoOperation::kClose, "zelm#fil", EDQUOT,
       "Cannot close " + dir + "/zelm#fil: Disk quota exceeded.",
       "Runtime error 101 at 0005:007A.\r\n", 101},
      {IoOperation::kErase, "qxgibber.tmp", EACCES,
       "Cannot erase " + dir + "/qxgibber.tmp: Permission denied.",
       "Runtime error 005 at 0006:000D.\r\n", 5},
      {IoOperation::kRename, "qxgibber.tmp", EROFS,
       "Cannot rename " + dir + "/qxgibber.tmp: Read-only file system.",
       "Runtime error 150 at 0007:001E.\r\n", 150},
      {IoOperation::kEndTest, "a.txt", EIO,
       "Cannot test for the end of " + dir + "/a.txt: Input/output error.",
       "Runtime error 162 at 0009:0005.\r\n", 162},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.sentence);
    EXPECT_EXIT(InChild([&failure] {
                  report::HaltOnIoFailure(failure.operation, failure.name, failure.error);
                }),
                testing::ExitedWithCode(failure.status), "");
    // The sentence for the user ends in a bare newline and goes to stderr, while the coded line on
    // stdout keeps its CR LF.
    EXPECT_EQ(ReadFileBytes(ErrPath()), failure.sentence + "\n");
    EXPECT_EQ(ReadFileBytes(OutPath()), failure.runtime_line);
  }
}

// After the change into the storage directory working files have bare
// names; if that directory vanishes, a bare name lies in a missing directory.
TEST_F(ReportErrorReportDeathTest, BareNameInAVanishedDirectoryIsPathNotFound) {
  const std::string gone = work.path + "/gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0777), 0);
  EXPECT_EXIT(InChild([&gone] {
                // The order matters: the child first enters the directory and then removes it,
                // which leaves it with a current directory that no longer has a path. Status 123
                // shows that this setup failed.
                if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) ::_exit(123);
                report::HaltOnIoFailure(IoOperation::kCreate, "zelm_del.dat", ENOENT);
              }),
              testing::ExitedWithCode(3), "");
  // The name stays bare because there is no current path left to complete it with.
  EXPECT_EQ(ReadFileBytes(ErrPath()), "Cannot create zelm_del.dat: No such file or directory.\n");
  EXPECT_EQ(ReadFileBytes(OutPath()), "Runtime error 003 at 0002:0002.\r\n");
}

}  // namespace

// An allocation that fails where no operation answers for it still ends the
// run with a report, not with std::terminate.
TEST_F(ReportErrorReportDeathTest, MemoryThatNoOperationAnswersForIsAFailureOfItsOwn) {
  // The status 8 is the number that ENOMEM maps to in the table above.
  EXPECT_EXIT(InChild([] { report::HaltOnOutOfMemory(); }), testing::ExitedWithCode(8), "");
  EXPECT_EQ(ReadFileBytes(ErrPath()), "Not enough memory.\n");
  // Operation 0000 stands for no operation at all, as the named ones start at 0001, and 000C is
  // ENOMEM, 12 in decimal.
  EXPECT_EQ(ReadFileBytes(OutPath()), "Runtime error 008 at 0000:000C.\r\n");
}
