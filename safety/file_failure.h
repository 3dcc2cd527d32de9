// A failed file operation in plain words: which file, the system's reason
// and, where the reason says it, what to do.
#pragma once

#include <string>

// "WHAT: REASON; REMEDY", e.g. "cannot create .v.h5.part: No space left on
// device; free space on that disk and run again". `error` is an errno value.
std::string FileFailure(const std::string& what, int error);

// What to do about `error` (ENOSPC: free space, EACCES: write permission, ...);
// empty when the reason says nothing one can act on.
std::string RemedyFor(int error);
