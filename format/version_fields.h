// The twelve strings of a file's version resource that both reports carry,
// in report order: each key as the string table holds it, the path that
// looks it up in a version block, and how the reports label its value (the
// text report's labels are not uniform).
#ifndef FILETALLY_FORMAT_VERSION_FIELDS_H_
#define FILETALLY_FORMAT_VERSION_FIELDS_H_

struct VersionField {
  const char* key;          // e.g. "CompanyName"
  const char* subBlock;     // "\StringFileInfo\040904E4\" and the key
  const char* textLabel;    // written before the value in the text report
  const char* textMissing;  // the text report's whole line when the key is missing
  const char* csvTitle;     // the CSV report's column title
};

constexpr int kVersionFieldCount = 12;

// Constant data: readable from any static initialiser.  Only the US
// English, code page 1252 string table ("040904E4") is read.
extern const VersionField kVersionFields[kVersionFieldCount];

#endif  // FILETALLY_FORMAT_VERSION_FIELDS_H_
