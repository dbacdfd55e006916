// Run control, through the real binary: the command line, the reports it
// creates, its messages and exit statuses.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/golden_util.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

const char kUsage[] =
    "\nusage : Filetally 0.4 <starting directory> <filemask> <output.txt> <output.csv>\n\n"
    "filetally@example.org\n";

const char kCsvHeader[] =
    "Filename:, Size:, Creation Time:, Last Access Time:, Last Write Time:, "
    "Company Name:, File Description:, File Version:, Internal Name:, Legal Copyright:, "
    "Original File Name:, Product Name:, Product Version:, Comments:, Legal Trademark:, "
    "Private Build:, Special Build:, MD5 Hash:\n";

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(d)) {
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    }
    closedir(d);
  }
  return names;
}

// The first column of each row of a CSV report.
std::vector<std::string> CsvPaths(const std::string& csv) {
  std::vector<std::string> paths;
  size_t start = csv.find('\n') + 1;
  while (start < csv.size()) {
    size_t end = csv.find('\n', start);
    if (end == std::string::npos) end = csv.size();  // a row cut short
    std::string row = csv.substr(start, end - start);
    paths.push_back(row.substr(0, row.find(", ")));
    start = end + 1;
  }
  return paths;
}

// Files that each hold "x", under dir, with names long enough that each
// gives the console a line of over 200 bytes.  Returns their full paths as
// the build shows them.
std::set<std::string> MakeFilesOfX(const std::string& dir, int count) {
  MakeDirs(dir);
  std::set<std::string> paths;
  for (int i = 0; i < count; i++) {
    std::string path = dir + "/" + std::to_string(i) + std::string(200, 'n') + ".bin";
    WriteFile(path, "x");
    paths.insert(ShownPath(path));
  }
  return paths;
}

// text with each time in it ("month/day/year hour:minute") written "@".
std::string WithoutTimes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    int month, day, year, hour, minute, length = 0;
    bool time = isdigit(static_cast<unsigned char>(text[i])) &&
                sscanf(text.c_str() + i, "%d/%d/%d %d:%d%n", &month, &day, &year, &hour, &minute,
                       &length) == 5;
    if (time) {
      out += '@';
      i += static_cast<size_t>(length);
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> pieces) {
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

// Checks that the reports of a run over files of MakeFilesOfX are whole and
// hold nothing else: one record and one row for each of paths, each with
// the digest of "x".
void ExpectWholeReports(const std::string& text, const std::string& csv,
                        const std::set<std::string>& paths) {
  const std::string digest = "9dd4e461268c8034f5c8564e155c67a6";
  std::vector<std::string> records, rows;
  for (const std::string& path : paths) {
    std::string record = "Filename: ";
    record += path;
    record +=
        "\nSize: 1 bytes\nCreation Time: @\nLast Access Time: @\nLast Write Time: @\nMD5 Hash: ";
    record += digest;
    record += "\n\n";
    records.push_back(ShownLines(record));
    std::string row = path;
    row += ", 1, @, @, @, , , , , , , , , , , , , ";
    row += digest;
    row += "\n";
    rows.push_back(ShownLines(row));
  }
  EXPECT_EQ(Sorted(records), Sorted(TextRecords(WithoutTimes(text))));
  // A row per line: no value here holds a line break.
  std::vector<std::string> lines = CsvRows(WithoutTimes(csv), "");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(ShownLines(kCsvHeader), lines[0]);
  EXPECT_EQ(Sorted(rows), Sorted(std::vector<std::string>(lines.begin() + 1, lines.end())));
}

class AppTest : public TempDirTest {};

TEST_F(AppTest, WrongArgumentCountPrintsUsage) {
  std::vector<std::vector<std::string>> commandLines = {
      {}, {"a", "b", "c"}, {"a", "b", "c", "d", "e"}};
  for (const auto& args : commandLines) {
    ToolRun run = RunTool(args, dir_);
    EXPECT_EQ(0, run.status) << args.size();
    EXPECT_EQ(ShownLines(kUsage), run.output) << args.size();
    EXPECT_EQ("", run.errors);
    EXPECT_TRUE(Names(dir_).empty()) << args.size();
  }
}

// The banner names the project version (CMakeLists.txt), the version the
// Debian package and the Windows ZIPs are named after.
TEST_F(AppTest, UsageBannerCarriesTheProjectVersion) {
  ToolRun run = RunTool({}, dir_);
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find(ShownLines("\nusage : Filetally " FILETALLY_VERSION
                                                          " <starting directory>")))
      << run.output;
}

TEST_F(AppTest, ReportThatCannotBeCreated) {
  // One report or the other in a directory that doesn't exist.  The text
  // report is created first: when only the CSV report fails, the text
  // report is left, empty.
  MakeDirs(Path("tree"));
  struct Case {
    const char* text;
    const char* csv;
    const char* failed;
    std::set<std::string> left;
  } cases[] = {
      {"missing/out.txt", "out.csv", "missing/out.txt", {"tree"}},
      {"out.txt", "missing/out.csv", "missing/out.csv", {"tree", "out.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failed);
    ToolRun run = RunTool({"tree", "*", c.text, c.csv}, dir_);
    EXPECT_EQ(255, run.status);
    EXPECT_EQ(ShownLines(std::string("The file '") + c.failed + "' was not opened\n"), run.output);
    EXPECT_EQ(c.left, Names(dir_));
    if (c.left.count("out.txt") != 0) {
      EXPECT_EQ("", ReadFile(Path("out.txt")));
    }
  }
}

TEST_F(AppTest, StartingDirectoryThatCannotBeEntered) {
  WriteFile(Path("file"), "x");
  for (const char* start : {"missing", "file"}) {
    ToolRun run = RunTool({start, "*", "out.txt", "out.csv"}, dir_);
    EXPECT_EQ(255, run.status) << start;
    EXPECT_EQ(ShownLines("Couldn't get the starting directory.\n"), run.output) << start;
    EXPECT_EQ("", ReadFile(Path("out.txt")));
    EXPECT_EQ(ShownLines(kCsvHeader), ReadFile(Path("out.csv")));
  }
}

TEST_F(AppTest, ReportsAreTakenFromTheStartedDirectoryAndTruncated) {
  MakeDirs(Path("tree/sub"));
  MakeDirs(Path("reports"));
  WriteFile(Path("tree/sub/a.bin"), "x");
  WriteFile(Path("reports/out.txt"), std::string(10000, 'o'));
  WriteFile(Path("reports/out.csv"), std::string(10000, 'o'));
  ToolRun run = RunTool({"tree", "*.none", "reports/out.txt", "reports/out.csv"}, dir_);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.output);
  EXPECT_EQ("", ReadFile(Path("reports/out.txt")));
  EXPECT_EQ(ShownLines(kCsvHeader), ReadFile(Path("reports/out.csv")));
  EXPECT_EQ(std::set<std::string>({"sub"}), Names(Path("tree")));
}

TEST_F(AppTest, RelativeStartingDirectoryIsInventoriedItself) {
  MakeDirs(Path("a/b/sub"));
  WriteFile(Path("a/b/here.bin"), "x");
  WriteFile(Path("a/b/sub/below.bin"), "x");
  struct Case {
    const char* cwd;
    const char* start;
  } cases[] = {{"a/b", "."}, {"a/b/sub", ".."}, {"a", "b"}, {"", "a/b"}, {"a", "./b/sub/.."}};
  for (const Case& c : cases) {
    std::string cwd = c.cwd[0] ? Path(c.cwd) : dir_;
    ToolRun run = RunTool({c.start, "*.bin", Path("out.txt"), Path("out.csv")}, cwd);
    EXPECT_EQ(0, run.status) << c.start;
    std::vector<std::string> paths = CsvPaths(ReadFile(Path("out.csv")));
    EXPECT_EQ(std::set<std::string>(
                  {ShownPath(Path("a/b/here.bin")), ShownPath(Path("a/b/sub/below.bin"))}),
              std::set<std::string>(paths.begin(), paths.end()))
        << c.start;
  }
}

TEST_F(AppTest, ReportThatCannotBeWrittenIsAFailure) {
  // /dev/full takes the open and fails every write.
  MakeDirs(Path("tree"));
  WriteFile(Path("tree/a.bin"), "x");
  ToolRun run = RunTool({"tree", "*.bin", "/dev/full", "out.csv"}, dir_);
  EXPECT_EQ(255, run.status);
  EXPECT_NE(std::string::npos,
            run.output.find(ShownLines("The file '/dev/full' could not be written\n")));
  EXPECT_EQ(std::vector<std::string>({ShownPath(Path("tree/a.bin"))}),
            CsvPaths(ReadFile(Path("out.csv"))));

  run = RunTool({"tree", "*.none", "out.txt", "/dev/full"}, dir_);
  EXPECT_EQ(255, run.status);
  EXPECT_EQ(ShownLines("The file '/dev/full' could not be written\n"), run.output);

  // A run that ends early still closes its reports, and says which one
  // lost its writes (here the header).  /dev/full fails root's writes too.
  run = RunTool({"missing", "*", "out.txt", "/dev/full"}, dir_);
  EXPECT_EQ(255, run.status);
  EXPECT_EQ(ShownLines("Couldn't get the starting directory.\n"
                       "The file '/dev/full' could not be written\n"),
            run.output);
}

TEST_F(AppTest, ConsoleThatGoesAwayDoesNotCutTheReportsShort) {
  // Far more console output than its buffer holds, into a pipe that nobody
  // reads any more (as "| head -1" leaves it): every write to the console
  // fails, and would raise SIGPIPE.
  std::set<std::string> paths = MakeFilesOfX(Path("tree"), 400);
  ToolRun run = RunToolPrepared({"tree", "*.bin", "out.txt", "out.csv"}, dir_, [] {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], 1) != 1) _exit(126);
    close(ends[0]);
    close(ends[1]);
    signal(SIGPIPE, SIG_DFL);  // whatever the test runner chose
  });
  EXPECT_EQ(0, run.status);
  ExpectWholeReports(ReadFile(Path("out.txt")), ReadFile(Path("out.csv")), paths);
}

TEST_F(AppTest, ConsoleIsWrittenInBlocksNotPerCharacterOrLine) {
  // The Windows C runtime leaves a character device (the null device, a
  // console) unbuffered, and Wine's flushes a stream at every line feed
  // that fputc or fputs writes: a system call per character or per line.
  // Wine's relay log counts the run's WriteFile calls, to the console and
  // both reports together: fewer than one per entry (the C runtime writes
  // a text-mode stream's CR LF form 2 KiB at a time), not several per
  // entry.  A file, a pipe and the null device as the console; a real
  // console (a flush per entry) is not to be had under Wine.
  if (!WindowsBuild()) GTEST_SKIP() << "counts the calls in Wine's relay log";
  const int kFiles = 60;
  MakeFilesOfX(Path("tree"), kFiles);
  enum class Console { kFile, kPipe, kNull };
  for (Console console : {Console::kFile, Console::kPipe, Console::kNull}) {
    ToolRun run = RunToolPrepared({"tree", "*.bin", "out.txt", "out.csv"}, dir_, [console] {
      setenv("WINEDEBUG", "+relay", 1);
      int fd = 1;
      if (console == Console::kNull) fd = open("/dev/null", O_WRONLY);
      int ends[2];
      // The read end stays open in the tool, and the pipe holds all it writes.
      if (console == Console::kPipe) fd = pipe(ends) == 0 ? ends[1] : -1;
      if (fd < 0 || dup2(fd, 1) != 1) _exit(126);
    });
    SCOPED_TRACE("console " + std::to_string(static_cast<int>(console)));
    EXPECT_EQ(0, run.status);
    // Lines such as "0110:Call KERNEL32.WriteFile(0000000c,...) ret=...".
    int writes = 0;
    std::istringstream log(run.errors);
    for (std::string line; std::getline(log, line);) {
      if (line.find(":Call ") != std::string::npos && line.find(".WriteFile(") != std::string::npos)
        writes++;
    }
    EXPECT_GT(writes, 0) << "no relay log";
    EXPECT_LT(writes, kFiles);
  }
}

TEST_F(AppTest, ClosedStandardDescriptorsAreNeverTakenByAReport) {
  // More console output than its buffer holds, so that some of it is
  // written while the reports are open.
  std::set<std::string> paths = MakeFilesOfX(Path("tree"), 400);
  struct Case {
    std::vector<int> closed;
    bool windows;  // whether the case says anything of the Windows build
  } cases[] = {
      {{1}, true},
      {{2}, true},
      {{0}, true},
      {{1, 2}, true},
      // Wine itself, while it starts, takes closed descriptors 0 and 1 for
      // its own files (its server's socket lands on 1) before the program
      // runs; what follows is Wine's.
      {{0, 1}, false},
      {{0, 1, 2}, false},
  };
  for (const Case& c : cases) {
    if (WindowsBuild() && !c.windows) continue;
    std::string closed;
    for (int fd : c.closed) closed += std::to_string(fd) + " ";
    ToolRun run = RunToolPrepared({"tree", "*.bin", "out.txt", "out.csv"}, dir_, [&c] {
      for (int fd : c.closed) close(fd);
    });
    EXPECT_EQ(0, run.status) << closed;
    SCOPED_TRACE("closed: " + closed);
    ExpectWholeReports(ReadFile(Path("out.txt")), ReadFile(Path("out.csv")), paths);
  }
}

TEST_F(AppTest, BothReportsInOneFileAreRefused) {
  MakeDirs(Path("tree"));
  WriteFile(Path("tree/a.bin"), "x");
  MakeDirs(Path("sub"));
  WriteFile(Path("report"), "old");
  ASSERT_EQ(0, link(Path("report").c_str(), Path("hard").c_str()));
  ASSERT_EQ(0, symlink("report", Path("soft").c_str()));
  struct Case {
    std::string text, csv;
  } cases[] = {
      {"report", "report"},       {"report", "./report"}, {"report", "sub/../report"},
      {"report", Path("report")}, {"report", "hard"},     {"soft", "report"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool({"tree", "*", c.text, c.csv}, dir_);
    EXPECT_EQ(255, run.status) << c.text << " " << c.csv;
    EXPECT_EQ(ShownLines("The file '" + c.csv + "' was not opened\n"), run.output);
    // As for a CSV report that can't be created: the text report was.
    EXPECT_EQ("", ReadFile(Path("report")));
  }

  // The null device named twice is no file to spoil: the run goes on.
  ToolRun run = RunTool({"tree", "*.bin", "/dev/null", "/dev/null"}, dir_);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(ShownLines(ShownPath(Path("tree/a.bin")) + "\n" +
                       "9dd4e461268c8034f5c8564e155c67a6\n9dd4e461268c8034f5c8564e155c67a6\n"),
            run.output);
}

TEST_F(AppTest, ReportThatIsTheConsolesFileIsRefused) {
  // Wine gives the program the standard output that Linux hands it as a
  // handle whose identity can't be asked (GetFileInformationByHandle fails
  // on it), so the Windows build can't tell it there; on Windows the
  // redirection is a file handle like the report's.
  if (WindowsBuild()) GTEST_SKIP() << "Wine can't tell the identity of the standard output";
  MakeDirs(Path("tree"));
  WriteFile(Path("tree/a.bin"), "x");
  // "filetally tree * out.txt out.csv > out.txt", and the same for the CSV
  // report: the console's lines would land among the records.  With ">>"
  // (a log the console is appended to) the log keeps what it held: the
  // report is refused before anything of it is emptied.
  for (const bool append : {false, true}) {
    for (const char* report : {"out.txt", "out.csv"}) {
      SCOPED_TRACE(std::string(report) + (append ? " appended to" : ""));
      const std::string console = Path(report);
      const std::string before = append ? "the log so far\n" : "";
      WriteFile(console, "the log so far\n");
      ToolRun run = RunToolPrepared({"tree", "*", "out.txt", "out.csv"}, dir_, [&console, append] {
        int fd = open(console.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
        if (fd < 0 || dup2(fd, 1) != 1) _exit(126);
        close(fd);
      });
      EXPECT_EQ(255, run.status);
      // The message is all the console added; a text report refused for
      // the CSV report's sake stays empty, as for a CSV report that can't
      // be created.
      EXPECT_EQ(before + ShownLines(std::string("The file '") + report + "' was not opened\n"),
                ReadFile(console));
      if (std::string(report) == "out.csv") {
        EXPECT_EQ("", ReadFile(Path("out.txt")));
      }
    }
  }
}

TEST_F(AppTest, ReportThatIsTheConsolesPipeOrTerminalIsRefused) {
  if (WindowsBuild()) GTEST_SKIP() << "Wine can't tell the identity of the standard output";
  MakeDirs(Path("tree"));
  WriteFile(Path("tree/a.bin"), "x");
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
  // A terminal for the console: the far end of a pseudo-terminal, kept
  // open here so that it stays.
  int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(0, grantpt(terminal));
  ASSERT_EQ(0, unlockpt(terminal));
  const std::string near = ptsname(terminal);
  enum class Console { kPipe, kTerminal, kNull, kFile };
  struct Case {
    Console console;
    std::string text, csv;
    bool refused;
  } cases[] = {
      {Console::kPipe, "/dev/stdout", "out.csv", true},
      {Console::kPipe, "out.txt", "/dev/stdout", true},
      // Another pipe is no console: a report may go into it.
      {Console::kPipe, "/dev/fd/3", "out.csv", false},
      {Console::kTerminal, "/dev/stdout", "out.csv", true},
      {Console::kTerminal, "out.txt", near, true},
      // The controlling terminal, which is the console's terminal.
      {Console::kTerminal, "/dev/tty", "out.csv", true},
      // The null device keeps nothing: it may be the console and a report.
      {Console::kNull, "/dev/stdout", "out.csv", false},
      {Console::kNull, "out.txt", "/dev/null", false},
      // Both reports into one named pipe.
      {Console::kFile, "fifo", "fifo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + c.csv);
    WriteFile(Path("out.txt"), "old");
    ToolRun run = RunToolPrepared({"tree", "*", c.text, c.csv}, dir_, [&c, &near, this] {
      int fd = -1;
      if (c.console == Console::kPipe) {
        int ends[2];
        // The reading end stays open in the tool, so nothing it writes
        // fails; what it writes is not looked at.
        if (pipe(ends) != 0) _exit(126);
        fd = ends[1];
        // And another on descriptor 3, likewise.
        int other[2];
        if (pipe(other) != 0 || dup2(other[1], 3) != 3) _exit(126);
      } else if (c.console == Console::kTerminal) {
        // A session of its own, whose controlling terminal it is.
        if (setsid() < 0) _exit(126);
        fd = open(near.c_str(), O_WRONLY | O_NOCTTY);
        if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(126);
      } else if (c.console == Console::kNull) {
        fd = open("/dev/null", O_WRONLY);
      } else {
        // The named pipe is kept open for reading, so that opening it for
        // writing does not wait.
        if (open(Path("fifo").c_str(), O_RDWR) < 0) _exit(126);
        return;
      }
      if (fd < 0 || dup2(fd, 1) != 1) _exit(126);
    });
    if (c.refused) {
      EXPECT_EQ(255, run.status);
      if (c.text == "out.txt") {
        EXPECT_EQ("", ReadFile(Path("out.txt")));
      }
      if (c.console == Console::kFile) {
        EXPECT_EQ("The file 'fifo' was not opened\n", run.output);
      }
    } else {
      EXPECT_EQ(0, run.status);
    }
  }
  close(terminal);
}

TEST_F(AppTest, ReportPastTheFileSizeLimitIsAFailure) {
  if (WindowsBuild()) GTEST_SKIP() << "the file size limit is the Linux kernel's";
  // Ten directories: a short console line each, but more than 1 KiB in
  // each report.
  for (int i = 0; i < 10; i++) MakeDirs(Path("tree/d" + std::to_string(i)));
  ToolRun run = RunToolPrepared({"tree", "d*", "out.txt", "out.csv"}, dir_, [] {
    struct rlimit limit = {1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    signal(SIGXFSZ, SIG_DFL);
  });
  EXPECT_EQ(255, run.status);
  const std::string messages =
      "The file 'out.txt' could not be written\nThe file 'out.csv' could not be written\n";
  ASSERT_GE(run.output.size(), messages.size()) << run.output;
  EXPECT_EQ(messages, run.output.substr(run.output.size() - messages.size()));
}

}  // namespace

namespace {

// How a run that was sent a signal ended, and what it left.
struct SignalledRun {
  bool started = false;                     // its console output came, and the signal was sent
  int signal = 0;                           // the signal that ended it, or 0
  int status = -1;                          // its exit status when it exited
  std::string output;                       // all it wrote to standard output
  off_t textAtSignal = 0, csvAtSignal = 0;  // the reports' sizes then
};

// Runs the tool in dir over "tree" with its standard output a pipe of one
// page that is not read until the tool has written to it: the tool is then
// held in a write of its console's buffer, which the tool makes in the
// middle of an entry (between the entry's text record and its CSV row, or
// during either), with part of both reports in their buffers.  Then
// sent is sent, and the pipe read to its end.  ignored: the tool is
// started with the signal ignored, as nohup starts it.
SignalledRun RunSignalled(const std::string& dir, int sent, bool ignored) {
  SignalledRun run;
  int ends[2];
  if (pipe(ends) != 0) return run;
  fcntl(ends[0], F_SETPIPE_SZ, 4096);
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(ends[1], 1) != 1 || chdir(dir.c_str()) != 0) _exit(126);
    close(ends[0]);
    close(ends[1]);
    setenv("TZ", "UTC", 1);
    // As a shell starts a command in the foreground, whatever this process
    // was given.
    for (int each : {SIGINT, SIGTERM, SIGHUP}) signal(each, SIG_DFL);
    if (ignored) signal(sent, SIG_IGN);
    std::string tool = ToolPath();
    execl(tool.c_str(), tool.c_str(), "tree", "*.bin", "out.txt", "out.csv",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return run;
  }
  struct pollfd ready = {ends[0], POLLIN, 0};
  if (poll(&ready, 1, 60 * 1000) == 1) {
    struct stat text, csv;
    run.textAtSignal = stat((dir + "/out.txt").c_str(), &text) == 0 ? text.st_size : -1;
    run.csvAtSignal = stat((dir + "/out.csv").c_str(), &csv) == 0 ? csv.st_size : -1;
    run.started = kill(pid, sent) == 0;
  } else {
    kill(pid, SIGKILL);
  }
  char buffer[4096];
  ssize_t got;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) run.output.append(buffer, static_cast<size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid) {
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace

TEST_F(AppTest, SignalEndsTheRunWithBothReportsWholeAndAlike) {
  const int kFiles = 400;
  std::set<std::string> paths = MakeFilesOfX(Path("tree"), kFiles);
  const std::string digest = "9dd4e461268c8034f5c8564e155c67a6";
  struct Case {
    int signal;
    bool ignored;
    // Whether the case says anything of the Windows build: Wine hands a
    // console program SIGINT as Ctrl+C; the other signals are Linux's.
    bool windows;
  } cases[] = {{SIGINT, false, true},
               {SIGTERM, false, false},
               {SIGHUP, false, false},
               {SIGHUP, true, false}};
  for (const Case& c : cases) {
    if (WindowsBuild() && !c.windows) continue;
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignored ? ", ignored" : ""));
    SignalledRun run = RunSignalled(dir_, c.signal, c.ignored);
    ASSERT_TRUE(run.started);
    std::string text = ReadFile(Path("out.txt"));
    std::string csv = ReadFile(Path("out.csv"));
    if (c.ignored) {
      // Under nohup the run goes on to its end.
      EXPECT_EQ(0, run.status);
      ExpectWholeReports(text, csv, paths);
      continue;
    }
    if (WindowsBuild()) {
      EXPECT_EQ(255, run.status);
    } else {
      // Ended by the signal itself, as a shell sees it.
      EXPECT_EQ(c.signal, run.signal);
    }
    // Both reports had bytes in their buffers when it came.
    EXPECT_GT(static_cast<off_t>(text.size()), run.textAtSignal);
    EXPECT_GT(static_cast<off_t>(csv.size()), run.csvAtSignal);
    // The same whole entries in both, some but not all of them, and the
    // console's lines for those entries and nothing else.
    std::vector<std::string> reported = CsvPaths(csv);
    std::set<std::string> shown(reported.begin(), reported.end());
    EXPECT_FALSE(shown.empty());
    EXPECT_LT(shown.size(), paths.size());
    EXPECT_EQ(reported.size(), shown.size());
    EXPECT_TRUE(std::includes(paths.begin(), paths.end(), shown.begin(), shown.end()));
    ExpectWholeReports(text, csv, shown);
    std::string console;
    for (const std::string& path : reported) {
      console += path;
      console += "\n" + digest + "\n";
      console += digest + "\n";
    }
    EXPECT_EQ(ShownLines(console), run.output);
  }
}
