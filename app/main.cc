#include "app/run.h"

int main(int argc, char** argv) { return RunFiletally(argc, argv); }
