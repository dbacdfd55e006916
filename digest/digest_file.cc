// Placeholder until the digest output lands.
#include "digest/digest_file.h"
void DigestFile(const char*, FILE*) {}
void PrintDigest(const unsigned char*, FILE*) {}
