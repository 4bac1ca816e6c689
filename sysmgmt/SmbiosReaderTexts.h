// The SMBIOS reader's fixed texts: the maker's identity, the system-id
// marker and prefix, the OEM-string marker, and the trace lines.
#pragma once

namespace sysmgmt {
namespace texts {

// OEM string 1 must be exactly this before the maker's system id is read.
constexpr const char* kExpectedOemIdentity = "Platform Maker";
// The system id byte, in uppercase hexadecimal without padding, that says
// the real id is the 16-bit word at 08h.
constexpr const char* kSystemIdWordMarker = "FE";
constexpr const char* kSystemIdPrefix = "ID-";
// An OEM string that contains this marks a managed platform.
constexpr const char* kOemMarker = "PMSVC";

// Trace lines; the source name is written in front of each.
constexpr const char* kSmbiosTraceSource = "SmbiosReader.cpp";
constexpr const char* kTraceLoadStart = "Load: reading the raw SMBIOS table";
constexpr const char* kTraceLoadNoTable = "Load: the firmware reports no table";
constexpr const char* kTraceLoadShort = "Load: the firmware's answer is shorter than its header or larger than asked";
constexpr const char* kTraceLoadNoMemory = "Load: out of memory";
constexpr const char* kTraceLoadDone = "Load: table bytes ";
constexpr const char* kTraceNoTable = "no table loaded";
constexpr const char* kTraceFindType = "FindStructure: type 0x";
constexpr const char* kTraceFound = "structure found";
constexpr const char* kTraceNotFound = "structure not found";
constexpr const char* kTraceStringFound = "string found";
constexpr const char* kTraceStringMissing = "string missing";
constexpr const char* kTraceRawBytes = "raw bytes of an OEM structure";
constexpr const char* kTraceStringField = "string field";
constexpr const char* kTraceFieldRead = "field read: ";
constexpr const char* kTraceFieldEmpty = "field not readable";
constexpr const char* kTraceNotExpectedOem = "GetSystemId: OEM identity differs";
constexpr const char* kTraceSystemId = "GetSystemId: ";
constexpr const char* kTraceNoVector = "GetOemStrings: no vector";
constexpr const char* kTraceOemCount = "GetOemStrings: count ";
constexpr const char* kTraceMarkerLoad = "HasOemMarker: loaded ";
constexpr const char* kTraceToken = "HasToken: token 0x";
constexpr const char* kTraceCount = "CountStructures: type 0x";
constexpr const char* kTraceKeyed = "ReadKeyedStructure: type 0x";
constexpr const char* kTraceNoMemory = "out of memory";
constexpr const char* kTraceStart = "start";
constexpr const char* kTraceEnd = "done";

}  // namespace texts
}  // namespace sysmgmt
