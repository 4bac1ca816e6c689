// The embedded package descriptions: RCDATA resources of the running
// program, found by their narrow names ("CMDLINE", "INSTALL", "PKGINFO").
// Only finds and hands out the bytes; it neither copies nor frees them.
#pragma once

#include <cstddef>

// The bytes of the running program's RCDATA resource of that name. They are
// read-only and stay valid for the life of the process. False, with the
// pointer null and the size 0, when the program has no such resource.
bool LoadResourceData(const char* pName, const void*& pData, std::size_t& nSize);

class XmlDocument;

// Loads the embedded description of that name into the document, with the
// namespace prefix. False when the resource is missing or does not parse.
bool LoadEmbeddedDescription(XmlDocument& xml, const char* pName, const char* pPrefix);
