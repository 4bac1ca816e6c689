// One record of the library logger from the library's own code: the writing
// function's name, the file's fixed source text and the statement's line.
#pragma once

#include "sysmgmt/LibraryLogger.h"
#include "sysmgmt/WideString.h"

#define SYSMGMT_LOG(pSourceText, nLevel, nStatus, ...)                                       \
  ::sysmgmt::LibraryLogger::Write(::sysmgmt::WideString(__func__, ::sysmgmt::kEncodingUtf8), \
                                  ::sysmgmt::WideString(pSourceText), __LINE__, (nStatus), (nLevel), __VA_ARGS__)
