// An output file of a run: s%04d.sin or sino.tmp. Where the run replaces its
// outputs whole, the file is written under a temporary name in the same
// directory and put under its final name only once complete and closed, so a
// failure never leaves a truncated file there and never costs the earlier one.
#pragma once

#include <cstdio>

#include "core/run_state.h"

// How a Finish ended.
enum class OutputEnd {
    kDone,         // complete, under its final name
    kWriteFailed,  // a write or the close failed; the final name is untouched
    kCannotPlace,  // complete, but the final name cannot be replaced (a directory, say)
};

class OutputFile {
public:
    explicit OutputFile(RunState& run) : run_(run) {}
    ~OutputFile();  // an unfinished file is closed and its temporary removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens for writing in text ("w") or byte ("wb") mode; null when the file
    // cannot be created (the name and the system's reason go into the run).
    FILE* Open(const char* final_name, const char* mode);
    // Closes and, where the run replaces outputs whole, renames over the final
    // name. write_error: the errno of a write of the caller that failed, or 0.
    OutputEnd Finish(int write_error);
    FILE* get() const { return file_; }

private:
    void Abandon();
    void NoteFailure(int error, bool written);

    RunState& run_;
    FILE* file_ = nullptr;
    bool temporary_ = false;
    char final_name_[kNameRoom] = {};
};

// Removes the temporary of an output still being written; for a run that
// ends the process before the output is finished.
void RemovePendingOutput(RunState& run);
