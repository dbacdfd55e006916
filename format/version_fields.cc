/*
 * Builds the constant table of version strings at compile time: a macro pastes each key literal
 * onto the string table's path, so a key and its lookup path can't drift apart, and "Comments"
 * gives "\StringFileInfo\040904E4\Comments".
 */
#include "format/version_fields.h"

// A key's row: the key, its path in the string table the reports read, and
// its labels.
#define VERSION_FIELD(key, textLabel, textMissing, csvTitle) \
  { key, "\\StringFileInfo\\040904E4\\" key, textLabel, textMissing, csvTitle }

// Row order is the order of the fields in the reports. The bound is explicit, so a row too many
// won't compile, but a row too few leaves null pointers at the end. Only CompanyName and
// LegalCopyright have no space before the newline in their missing-key line.
const VersionField kVersionFields[kVersionFieldCount] = {
    VERSION_FIELD("CompanyName", "Company Name: ", "Company Name:\n", "Company Name:"),
    VERSION_FIELD("FileDescription", "File Description: ", "File Description: \n",
                  "File Description:"),
    VERSION_FIELD("FileVersion", "FileVersion: ", "FileVersion: \n", "File Version:"),
    VERSION_FIELD("InternalName", "InternalName: ", "InternalName: \n", "Internal Name:"),
    VERSION_FIELD("LegalCopyright", "LegalCopyright: ", "LegalCopyright:\n", "Legal Copyright:"),
    VERSION_FIELD("OriginalFilename", "OriginalFilename: ", "OriginalFilename: \n",
                  "Original File Name:"),
    VERSION_FIELD("ProductName", "ProductName: ", "ProductName: \n", "Product Name:"),
    VERSION_FIELD("ProductVersion", "ProductVersion: ", "ProductVersion: \n", "Product Version:"),
    VERSION_FIELD("Comments", "Comments: ", "Comments: \n", "Comments:"),
    VERSION_FIELD("LegalTrademarks", "LegalTrademarks: ", "LegalTrademarks: \n",
                  "Legal Trademark:"),
    VERSION_FIELD("PrivateBuild", "PrivateBuild: ", "PrivateBuild: \n", "Private Build:"),
    VERSION_FIELD("SpecialBuild", "SpecialBuild: ", "SpecialBuild: \n", "Special Build:"),
};

#undef VERSION_FIELD
