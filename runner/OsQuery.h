// The operating-system record through the management service
// (platform/windows/Wmi.h), and the two splitters that take its version text apart.
// The caller initialises COM around the query.
#pragma once

#include <string>
#include <vector>

// Version text (e.g. 10.0.19041), service-pack numbers and build-number
// text; true only when all four were read, and nothing is stored otherwise.
bool QueryOsInfoWmi(std::string& sVersion, int& nServicePackMajor, int& nServicePackMinor, std::string& sBuild);

// The pieces between the delimiters, empty pieces included; an empty text
// gives one empty piece.
std::vector<std::string> SplitVersionText(const std::string& sText, char cDelimiter);

// The leading pieces that are plain decimal numbers (digits only, within the
// range of int); the first other piece ends the list, so a caller never
// takes a damaged piece for a number.
std::vector<int> SplitToInts(const std::string& sText, char cDelimiter);

// A plain decimal number (digits only, within the range of int).
bool ParseDecimal(const std::string& sText, int& nValue);
