// Placeholder until the MD5 engine lands.
#include "digest/md5.h"
void Md5Init(Md5Context*) {}
void Md5Update(Md5Context*, const unsigned char*, uint32_t) {}
void Md5Final(unsigned char digest[16], Md5Context*) { for (int i = 0; i < 16; i++) digest[i] = 0; }
void Md5Transform(uint32_t*, const unsigned char*) {}
