// The one rule by which a program running as root judges an entry on its
// way: each folder a trusted walk enters (platform/system/FileSystem.h's
// OpenTrustedFolder) and each entry of a path it is to run from
// (IsTrustedPath). Both ask here, so the two cannot disagree about
// what another user could change.
#pragma once

#include <string>

struct stat;

namespace platform {

// How far a program running as root may rely on a folder it walks through.
enum class FolderTrust {
  Trusted,         // owned by root or the running user, writable by nobody else
  PassThrough,     // root-owned and sticky, like /tmp: may be walked through, never used
  ForeignOwner,    // another user owns it
  OthersCanWrite,  // its group or everybody may write in it
};

// The entry whose status st is (taken without following a link) is judged
// by its owner and mode alone: with bOwnedByUs only the running user may
// own it, else root too. PassThrough is never given with bOwnedByUs; where a
// passed folder is acceptable is the caller's to say.
FolderTrust JudgeEntry(const struct stat& st, bool bOwnedByUs);

// Whether a program may load or start what is at sPath: it (links
// resolved) and every folder above it must be owned by the administrator or
// the running user and be writable by no one else (its own folder, even
// sticky, would let another user put a file there); only an administrator's
// sticky folder further up (/tmp) may be passed through. False with sWhy
// naming the entry and the reason, and the last error: the system's reason
// when the path cannot be followed (no such file...), access denied for an
// entry refused by the rule.
bool IsTrustedPath(const std::string& sPath, std::string& sWhy);

}  // namespace platform
