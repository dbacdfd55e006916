// Numbers as the reports write them: a size as a decimal number, and a
// time ("stamp") as local "month/day/year hour:minute", each of its five
// numbers without leading zeros ("12/15/2026 20:3"; "0/0/0 0:0" stands for
// a time that can't be shown).
#ifndef FILETALLY_FORMAT_NUMBERS_H_
#define FILETALLY_FORMAT_NUMBERS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

// The five numbers of a stamp, in the order written.
enum StampPart : int { kStampMonth, kStampDay, kStampYear, kStampHour, kStampMinute };
constexpr int kStampParts = 5;

// Room for the text of any stamp: five numbers of up to ten digits and
// the four characters between them.
constexpr size_t kLongestStampText = 64;

// Room for the decimal text of any 64-bit number.
constexpr size_t kLongestDecimalText = 20;

// Writes value in decimal, without leading zeros ("0" for 0), to text (no
// NUL after it) and returns its length.
size_t FormatDecimal(uint64_t value, char text[kLongestDecimalText]);

// Reads a decimal number without a leading zero (0 itself is "0") from
// text[*at], no greater than limit, and moves *at past it.  False when no
// such number starts there (*at then undefined).
bool ReadDecimal(std::string_view text, size_t* at, uint64_t limit, uint64_t* value);

// Writes the text of the stamp of parts to text (no NUL after it) and
// returns its length.
size_t FormatStamp(const unsigned parts[kStampParts], char text[kLongestStampText]);

// Reads text, all of it, as a stamp whose part i is no greater than
// limits[i].  False when it is not one (parts then undefined).
bool ParseStamp(std::string_view text, const unsigned limits[kStampParts],
                unsigned parts[kStampParts]);

#endif  // FILETALLY_FORMAT_NUMBERS_H_
