// Run control: the command line, the two reports and the exit status.
#ifndef FILETALLY_APP_RUN_H_
#define FILETALLY_APP_RUN_H_

// Runs the tool with the command line of main and returns the exit status:
// 0 after a completed walk (also one whose starting directory was moved
// away meanwhile, which it says) or the usage text; -1 when a report
// can't be created, both report paths name one file, a report is the
// console's own file, the starting directory can't be entered, memory ran
// out, a report could not be written in full, or the run was interrupted.
// A console that fails its writes changes nothing.  An interruption
// (CatchInterruption, platform.h) ends the walk at an entry boundary: both
// reports are closed holding the same whole entries, and -1 is returned
// for EndIfInterrupted to end the process.
int RunFiletally(int argc, char** argv);

#endif  // FILETALLY_APP_RUN_H_
