// The MD5 engine built from the same source without its wipes, under other
// names, so that md5_bench can measure what the wipes cost in the same run.
#define FILETALLY_MD5_NO_WIPE 1
#define Md5Init NoWipeMd5Init
#define Md5Update NoWipeMd5Update
#define Md5Final NoWipeMd5Final
#define Md5Transform NoWipeMd5Transform
#include "digest/md5.cc"
