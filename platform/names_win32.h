// Names on Windows (names_win32.cc): what the system makes of a bare name
// before any file system sees it.
#ifndef FILETALLY_PLATFORM_NAMES_WIN32_H_
#define FILETALLY_PLATFORM_NAMES_WIN32_H_

// True when the system takes name, in whatever directory, for one of its
// DOS devices: CON, PRN, AUX, NUL, COM1-9 and LPT1-9 (also with the
// superscript digits of code page 1252, and 0), CONIN$ and CONOUT$, in any
// letter case, with any extension, and with spaces before it.  A file or a
// directory of such a name (only the "\\?\" form of a path makes one) is
// opened by its bare name as the device: a serial port, the console.
bool IsDosDeviceName(const char* name);

#endif  // FILETALLY_PLATFORM_NAMES_WIN32_H_
