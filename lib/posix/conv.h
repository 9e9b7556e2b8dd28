// Name translation between the PC's character set (the locale's) and the
// device's code page.
#pragma once

#include <cstdint>
#include <string>

// Prepares the translation for the device's code page (opened on first use).
uint32_t conv_create(uint32_t codepage);
// Puts the device's form of a PC path into *out (unchanged when there is no
// conversion). Returns 0, or a status when the device cannot hold the path:
// the invalid-name status (EILSEQ) for a character its code page lacks, the
// name-too-long status (ENAMETOOLONG) for a part longer than an entry's name
// field. Nothing may then be sent.
uint32_t conv_to_device(const char *text, std::string *out);
// The PC's form of a device name; the name as it came when it cannot be
// converted.
std::string conv_from_device(const char *text);
void conv_free();
