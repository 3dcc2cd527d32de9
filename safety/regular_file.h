// Whether a name leads to a regular file, before it is opened for reading:
// a pipe or a device is never a program's output, and opening one (a FIFO
// under a slice's name) could wait forever.
#pragma once

#include <string>

// True when `path`, followed through symbolic links, is a regular file.
bool RegularFile(const std::string& path);

// "cannot read PATH: not a regular file", the refusal of anything else.
std::string NotRegularFile(const std::string& path);
