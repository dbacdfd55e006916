// filetally-compare: what changed between two inventories, read from the
// CSV reports of the main program.  The arguments, the files, the messages
// and the exit status, as diff and cmp have them: 0 when the reports show
// no difference, 1 when they do, 2 on trouble (a wrong argument list, a
// file that can't be read or written, a report that is malformed, too
// little memory).  The output goes to standard output, every message to
// standard error.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <random>
#include <string>

#include "compare/comparison.h"
#include "compare/diff_output.h"
#include "format/code_page.h"

namespace {

constexpr int kSame = 0;
constexpr int kDifferent = 1;
constexpr int kTrouble = 2;

const char kUsage[] =
    "usage: filetally-compare [--roots OLD_ROOT NEW_ROOT] [--csv DIFF.csv] OLD.csv NEW.csv\n";

struct Arguments {
  const char* reports[2] = {nullptr, nullptr};
  const char* csvPath = nullptr;
  bool hasRoots = false;
  std::string roots[2];  // UTF-8
};

// The arguments in any order; "--" ends the options.  False on a wrong
// list: an unknown option, one given twice or without its values, other
// than two reports.
bool ReadArguments(int argc, char** argv, Arguments* arguments) {
  int reports = 0;
  bool options = true;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--roots") {
      if (arguments->hasRoots || i + 2 >= argc) return false;
      for (int side = 0; side < 2; side++) {
        const char* root = argv[++i];
#ifdef _WIN32
        // The Windows build's arguments are in the ANSI code page.
        AppendUtf8OfCp1252(root, &arguments->roots[side]);
#else
        arguments->roots[side] = root;
#endif
      }
      arguments->hasRoots = true;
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
  return reports == 2;
}

// Flushes and closes a stream written to; false (with a message naming
// name) when a write to it failed.
bool CloseWritten(FILE* stream, const char* name) {
  bool failed = fflush(stream) != 0;
  if (ferror(stream) != 0) failed = true;
  int error = errno;
  if (stream != stdout && fclose(stream) != 0) failed = true;
  if (failed) fprintf(stderr, "%s: can't be written: %s\n", name, strerror(error));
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

int Run(int argc, char** argv) {
  Arguments arguments;
  if (!ReadArguments(argc, argv, &arguments)) {
    fputs(kUsage, stderr);
    return kTrouble;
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
  Comparison comparison;
  std::string error;
  bool compared = CompareReports(files[0], arguments.reports[0], files[1], arguments.reports[1],
                                 arguments.hasRoots ? arguments.roots : nullptr, RandomSecret(),
                                 &comparison, &error);
  fclose(files[0]);
  fclose(files[1]);
  if (!compared) {
    fprintf(stderr, "%s\n", error.c_str());
    return kTrouble;
  }

  if (arguments.csvPath != nullptr) {
    FILE* csv = fopen(arguments.csvPath, "w");
    if (csv == nullptr) {
      fprintf(stderr, "%s: can't be created: %s\n", arguments.csvPath, strerror(errno));
      return kTrouble;
    }
    WriteDifferenceCsv(csv, comparison);
    if (!CloseWritten(csv, arguments.csvPath)) return kTrouble;
  }
  WriteDifferenceListing(stdout, comparison);
  if (!CloseWritten(stdout, "standard output")) return kTrouble;
  return comparison.differences.empty() ? kSame : kDifferent;
}

}  // namespace

int main(int argc, char** argv) {
  // The listing of a million differences goes out in large writes.
  static char outputBuffer[1 << 16];
  setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  // Memory is taken through the standard containers and big_blocks.h,
  // whose only failure is std::bad_alloc; it ends here, as trouble.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    fputs("filetally-compare: not enough memory to compare the reports\n", stderr);
    return kTrouble;
  }
}
