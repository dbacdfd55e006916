// filetally-compare: what changed between two inventories, read from the
// CSV reports of the main program.  The arguments, the files, the messages
// and the exit status, as diff and cmp have them: 0 when the reports show
// no difference, 1 when they do, 2 on trouble (a wrong argument list, a
// file that can't be read or written, a report that is malformed, a root
// that leaves a whole report outside, too little memory).  The output goes
// to standard output, every message to standard error; --help and
// --version print on standard output, with status 0.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <random>
#include <string>
#include <string_view>

#include "compare/build_text.h"
#include "compare/comparison.h"
#include "compare/diff_output.h"
#include "compare/roots_hint.h"
#include "platform/platform.h"

namespace {

constexpr int kSame = 0;
constexpr int kDifferent = 1;
constexpr int kTrouble = 2;

const char kUsage[] =
    "usage: filetally-compare [--roots OLD_ROOT NEW_ROOT] [--ignore FIELD,...] [--csv DIFF.csv]\n"
    "                         OLD.csv NEW.csv\n";

const char kHelpText[] =
    "Lists what changed between two CSV reports of filetally, the older one first.\n"
    "\n"
    "  --roots OLD_ROOT NEW_ROOT  match the entries by their paths under these roots\n"
    "  --ignore FIELD,...         leave fields out of the comparison: creation, write,\n"
    "                             times (both), size, md5, versions (all twelve), or a\n"
    "                             version key (FileVersion, ...)\n"
    "  --csv DIFF.csv             also write the differences to DIFF.csv\n"
    "  --help, --version          print this text, or the version, and exit\n"
    "\n"
    "Exit status: 0 no difference, 1 differences, 2 trouble.\n";

const char kVersionText[] = "filetally-compare " FILETALLY_VERSION "\n";

enum class Asked { kCompare, kHelp, kVersion };

struct Arguments {
  Asked asked = Asked::kCompare;
  const char* reports[2] = {nullptr, nullptr};
  const char* csvPath = nullptr;
  bool hasRoots = false;
  std::string roots[2];  // UTF-8
  bool hasIgnored = false;
  uint32_t ignored = 0;  // fields, as FieldsNamed gives them
};

// The fields of a comma-separated list of names (FieldsNamed); false when
// a name is none of them, or empty.
bool ReadIgnored(std::string_view list, uint32_t* fields) {
  for (;;) {
    size_t comma = list.find(',');
    uint32_t named = 0;
    if (!FieldsNamed(list.substr(0, comma), &named)) return false;
    *fields |= named;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

// The arguments in any order; "--" ends the options.  False on a wrong
// list: an unknown option, one given twice or without its values, a field
// to ignore that is none, other than two reports.  --help or --version
// anywhere before "--" asks for that alone.
bool ReadArguments(int argc, char** argv, Arguments* arguments) {
  int reports = 0;
  bool options = true;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "--version")) {
      if (arguments->asked == Asked::kCompare) {
        arguments->asked = arg == "--help" ? Asked::kHelp : Asked::kVersion;
      }
    } else if (options && arg == "--roots") {
      if (arguments->hasRoots || i + 2 >= argc) return false;
      for (int side = 0; side < 2; side++) arguments->roots[side] = ArgumentText(argv[++i]);
      arguments->hasRoots = true;
    } else if (options && arg == "--ignore") {
      if (arguments->hasIgnored || i + 1 >= argc) return false;
      if (!ReadIgnored(argv[++i], &arguments->ignored)) return false;
      arguments->hasIgnored = true;
    } else if (options && arg == "--csv") {
      if (arguments->csvPath != nullptr || i + 1 >= argc) return false;
      arguments->csvPath = argv[++i];
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return false;
    } else {
      if (reports == 2) return false;
      arguments->reports[reports++] = argv[i];
    }
  }
  return arguments->asked != Asked::kCompare || reports == 2;
}

// Flushes and closes a stream written to; false (with a message naming
// name) when a write to it failed.  The reason shown is that of the call
// that failed; a write that failed earlier (the stream's error indicator)
// left no reason that is still known.
bool CloseWritten(FILE* stream, const char* name) {
  int error = 0;
  errno = 0;
  if (fflush(stream) != 0) error = errno;
  bool failed = error != 0 || ferror(stream) != 0;
  errno = 0;
  if (stream != stdout && fclose(stream) != 0) {
    failed = true;
    if (error == 0) error = errno;
  }
  if (failed) {
    fprintf(stderr, "%s: can't be written%s%s\n", name, error != 0 ? ": " : "",
            error != 0 ? strerror(error) : "");
  }
  return !failed;
}

// A secret for the hash of keys, another in each run: from the system's
// source of random numbers, mixed with the clock and with where the system
// placed the program's stack (which differs from run to run), which is all
// there is when that source can't be had.
HashSecret RandomSecret() {
  int onTheStack = 0;
  auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  HashSecret secret{now, reinterpret_cast<uintptr_t>(&onTheStack)};
  try {
    std::random_device device;
    for (int i = 0; i < 2; i++) {
      secret.k0 = (secret.k0 << 32) ^ (secret.k0 >> 32) ^ device();
      secret.k1 = (secret.k1 << 32) ^ (secret.k1 >> 32) ^ device();
    }
  } catch (const std::exception&) {
    // No source of random numbers: the clock and the stack's place.
  }
  return secret;
}

// A root as the hint shows it: in double quotes when it holds anything but
// letters, digits and the characters of plain paths.
std::string ShownRoot(const std::string& root) {
  for (char c : root) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 strchr("/\\:._-+", c) != nullptr;
    if (!plain) return "\"" + root + "\"";
  }
  return root;
}

int Run(int argc, char** argv) {
  Arguments arguments;
  if (!ReadArguments(argc, argv, &arguments)) {
    fputs(kUsage, stderr);
    return kTrouble;
  }
  if (arguments.asked != Asked::kCompare) {
    if (arguments.asked == Asked::kHelp) {
      fputs(kUsage, stdout);
      fputs("\n", stdout);
      fputs(kHelpText, stdout);
    } else {
      fputs(kVersionText, stdout);
    }
    return CloseWritten(stdout, "standard output") ? kSame : kTrouble;
  }
  FILE* files[2] = {nullptr, nullptr};
  for (int side = 0; side < 2; side++) {
    files[side] = fopen(arguments.reports[side], "rb");
    if (files[side] == nullptr) {
      fprintf(stderr, "%s: can't be opened: %s\n", arguments.reports[side], strerror(errno));
      if (side == 1) fclose(files[0]);
      return kTrouble;
    }
  }
  // The CSV file is never written over a report, whatever it is named.
  if (arguments.csvPath != nullptr) {
    for (int side = 0; side < 2; side++) {
      if (NamesOpenFile(arguments.csvPath, files[side])) {
        fprintf(stderr, "%s: is the report %s; the differences are not written over it\n",
                arguments.csvPath, arguments.reports[side]);
        fclose(files[0]);
        fclose(files[1]);
        return kTrouble;
      }
    }
  }
  Comparison comparison;
  std::string error;
  bool compared = CompareReports(files[0], arguments.reports[0], files[1], arguments.reports[1],
                                 arguments.hasRoots ? arguments.roots : nullptr, arguments.ignored,
                                 RandomSecret(), &comparison, &error);
  fclose(files[0]);
  fclose(files[1]);
  if (!compared) {
    // In UTF-8, as the reports' text and the roots are read.
    WriteBuildText(stderr, error + "\n");
    return kTrouble;
  }

  std::string roots[2];
  if (SuggestRoots(comparison, roots)) {
    WriteBuildText(stderr, "filetally-compare: almost no entry matches by path, but " +
                               std::to_string(comparison.moved) +
                               " match by contents (moved): if the reports are of one tree in two "
                               "places, try --roots " +
                               ShownRoot(roots[0]) + " " + ShownRoot(roots[1]) + "\n");
  }
  if (arguments.csvPath != nullptr) {
    // Never through an entry that another user planted at its path.
    FILE* csv = CreateReportFile(arguments.csvPath);
    if (csv == nullptr) {
      fprintf(stderr, "%s: can't be created: %s\n", arguments.csvPath, strerror(errno));
      return kTrouble;
    }
    WriteDifferenceCsv(csv, comparison);
    if (!CloseWritten(csv, arguments.csvPath)) return kTrouble;
  }
  WriteDifferenceListing(stdout, comparison);
  if (!CloseWritten(stdout, "standard output")) return kTrouble;
  return ShowsDifferences(comparison) ? kDifferent : kSame;
}

}  // namespace

int main(int argc, char** argv) {
  // The listing of a million differences goes out in large writes.
  static char outputBuffer[1 << 16];
  setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  // Memory is taken through the standard containers and new, whose only
  // failure is std::bad_alloc; it ends here, as trouble.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    fputs("filetally-compare: not enough memory to compare the reports\n", stderr);
    return kTrouble;
  }
}
