// The reports' form of a digest, for the tests of the digests (also built
// for Windows, without the rest of the test helpers).
#ifndef FILETALLY_TESTS_DIGEST_UTIL_H_
#define FILETALLY_TESTS_DIGEST_UTIL_H_

#include <string>

// A 16-byte MD5 digest in the reports' form: 32 lowercase hex digits.
std::string DigestHex(const unsigned char digest[16]);

#endif  // FILETALLY_TESTS_DIGEST_UTIL_H_
