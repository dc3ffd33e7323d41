// Installing the built programs and pages, and the Debian package of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

// Both cmake --install and cpack read their input from the build tree, found here as the directory
// that holds the built program: /b/zelm gives /b.
const std::string kBuildDirectory = std::filesystem::path(ZELM_BINARY).parent_path().string();

// Runs the script through bash -c, so pipes, redirections and variable assignments work in it, and
// a pipeline's exit status is that of its last command. Callers put paths in single quotes so that
// blanks do not split them.
RunResult Shell(const std::string& script, const std::string& directory) {
  RunOptions options;
  options.program = "/bin/bash";
  options.args = {"-c", script};
  options.directory = directory;
  options.terminal = false;
  options.timeout_seconds = 120;
  return testing_support::RunProgram(options);
}

TEST(Install, InstalledZelmFindsTheInstalledZelmsortBesideIt) {
  TempDir prefix;
  RunResult install = Shell(
      "cmake --install '" + kBuildDirectory + "' --prefix '" + prefix.path + "' 2>&1", prefix.path);
  ASSERT_EQ(install.exit_status, 0) << install.out;
  for (const char* file :
       {"bin/zelm", "bin/zelmsort", "share/man/man1/zelm.1", "share/man/man1/zelmsort.1"}) {
    EXPECT_TRUE(FileExists(prefix.path + "/" + file)) << file;
  }
  // zelm-mpi beside them, where it is built.
  if (FileExists(kBuildDirectory + "/zelm-mpi")) {
    EXPECT_TRUE(FileExists(prefix.path + "/bin/zelm-mpi"));
    EXPECT_TRUE(FileExists(prefix.path + "/share/man/man1/zelm-mpi.1"));
  }

  // A whole job from there, with only the system directories on PATH: the
  // zelmsort of the build directory is not to be found.
  TempDir start;
  std::filesystem::create_directory(start.path + "/in");
  testing_support::WriteFileBytes(start.path + "/in/a.txt", "x\r\ny\r\n");
  testing_support::WriteFileBytes(start.path + "/in/b.txt", "y\r\n");
  RunResult run =
      Shell("PATH=/usr/bin:/bin '" + prefix.path + "/bin/zelm' 'in/*.txt' 2>&1", start.path);
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string deleted = ReadFileBytes(start.path + "/zelm#dir/zelm_del.dat");
  EXPECT_EQ(deleted, "y\r\n");
}

// The package made in a fresh directory, its path.
std::string MakeDebianPackage(const TempDir& out) {
  RunResult pack = Shell("cpack -G DEB --config '" + kBuildDirectory + "/CPackConfig.cmake' -B '" +
                             out.path + "' 2>&1",
                         kBuildDirectory);
  // An ASSERT returns without a value and so cannot stand in a function that returns a string. A
  // failure is recorded here instead, and the empty path returned at the end makes the callers
  // stop.
  EXPECT_EQ(pack.exit_status, 0) << pack.out;
  for (const auto& entry : std::filesystem::directory_iterator(out.path)) {
    if (entry.path().extension() == ".deb") return entry.path().string();
  }
  ADD_FAILURE() << "no package made:\n" << pack.out;
  return "";
}

TEST(Install, DebianPackageHoldsBothProgramsAndPages) {
  TempDir out;
  const std::string deb = MakeDebianPackage(out);
  ASSERT_FALSE(deb.empty());

  RunResult contents = Shell("dpkg-deb --contents '" + deb + "'", out.path);
  ASSERT_EQ(contents.exit_status, 0);
  for (const char* file : {"./usr/bin/zelm", "./usr/bin/zelmsort", "./usr/share/man/man1/zelm.1.gz",
                           "./usr/share/man/man1/zelmsort.1.gz", "./usr/share/doc/zelm/copyright",
                           "./usr/share/doc/zelm/changelog.gz"}) {
    EXPECT_NE(contents.out.find(std::string(file) + "\n"), std::string::npos) << file;
  }
  // Not zelm-mpi, which would make MPI a dependency of every zelm.
  EXPECT_EQ(contents.out.find("zelm-mpi"), std::string::npos) << contents.out;
  RunResult info = Shell("dpkg-deb --info '" + deb + "'", out.path);
  ASSERT_EQ(info.exit_status, 0);
  for (const char* field :
       {" Package: zelm\n", " Version: 1.0.0\n", " Maintainer: ",
        " Description: delete duplicate lines across several text files\n", " Depends: "}) {
    EXPECT_NE(info.out.find(field), std::string::npos) << field << "\n" << info.out;
  }
  // The dependencies are worked out from what the programs link: the C
  // library at least.
  const std::size_t depends = info.out.find(" Depends: ");
  ASSERT_NE(depends, std::string::npos);
  EXPECT_NE(info.out.substr(depends, info.out.find('\n', depends) - depends).find("libc6"),
            std::string::npos)
      << info.out;

  // The pages read as man reads them from the package.
  RunResult page = Shell("dpkg-deb --fsys-tarfile '" + deb +
                             "' | tar -xOf - ./usr/share/man/man1/zelm.1.gz | gzip -dc",
                         out.path);
  EXPECT_EQ(page.exit_status, 0);
  EXPECT_EQ(page.out, ReadFileBytes(std::string(ZELM_SOURCE_DIR) + "/man/zelm.1"));
}

// lintian, Debian's package checker, finds nothing at all, its pedantic
// and informational tags included.
TEST(Install, DebianPackagePassesLintian) {
  RunResult which = Shell("command -v lintian", "/");
  ASSERT_EQ(which.exit_status, 0) << "lintian is not installed (.ci/run installs it)";
  TempDir out;
  const std::string deb = MakeDebianPackage(out);
  ASSERT_FALSE(deb.empty());
  RunResult lintian = Shell(
      "lintian --pedantic --info --fail-on error,warning,info,pedantic '" + deb + "' 2>/dev/null",
      out.path);
  EXPECT_EQ(lintian.exit_status, 0) << lintian.out;
  // Asked for besides the zero status, so that output which --fail-on does not count fails the
  // test too.
  EXPECT_EQ(lintian.out, "");
}

// Debian's hardening flags reached both programs as packaged: stack
// protection, and relocations read-only and bound at start.
TEST(Install, PackagedProgramsAreHardened) {
  TempDir out;
  const std::string deb = MakeDebianPackage(out);
  ASSERT_FALSE(deb.empty());
  ASSERT_EQ(Shell("dpkg-deb --extract '" + deb + "' root", out.path).exit_status, 0);
  for (const char* program : {"zelm", "zelmsort"}) {
    SCOPED_TRACE(program);
    const std::string path = out.path + "/root/usr/bin/" + program;
    RunResult dynamic = Shell("readelf --dynamic --wide '" + path + "'", out.path);
    ASSERT_EQ(dynamic.exit_status, 0) << dynamic.out;
    // With every symbol bound at start, the loader can make the whole global offset table
    // read-only, which lazy binding would prevent.
    EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << dynamic.out;
    RunResult headers = Shell("readelf --program-headers --wide '" + path + "'", out.path);
    EXPECT_NE(headers.out.find("GNU_RELRO"), std::string::npos) << headers.out;
    RunResult symbols = Shell("readelf --dyn-syms --wide '" + path + "'", out.path);
    // Protected functions call this when their stack guard was overwritten. The dynamic symbol
    // table is searched because it survives stripping, unlike .symtab below.
    EXPECT_NE(symbols.out.find("__stack_chk_fail"), std::string::npos) << symbols.out;
    RunResult sections = Shell("readelf --section-headers --wide '" + path + "'", out.path);
    EXPECT_EQ(sections.out.find(" .symtab "), std::string::npos) << "not stripped";
  }
}

}  // namespace
