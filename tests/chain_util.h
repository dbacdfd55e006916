// Chains of nested directories, as deep as the file system holds, made and
// removed without recursion and with a few descriptors at a time.
#ifndef FILETALLY_TESTS_CHAIN_UTIL_H_
#define FILETALLY_TESTS_CHAIN_UTIL_H_

#include <string>

// Builds a chain of depth directories called name below the directory root,
// each holding an empty file called file (none when file is null), by names
// relative to the one above (the full paths may be longer than the system
// accepts in one call).
void MakeChain(const std::string& root, const std::string& name, int depth,
               const char* file = "f.txt");

// Opens the directory depth levels down such a chain, for openat(2) and
// the like; -1 on failure.
int OpenChainEnd(const std::string& root, const std::string& name, int depth);

// Removes such a chain below root, of any depth, with whatever each of its
// directories holds besides the next one (files only), in time linear in
// the depth.
void RemoveChain(const std::string& root, const std::string& name);

#endif  // FILETALLY_TESTS_CHAIN_UTIL_H_
