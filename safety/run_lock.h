// A run's claim on what it writes in a directory, in a lock file that every
// other run reads before it starts: two runs that would write the same files
// (the same layers, the same HDF5 file) do not run together, while runs that
// write apart (the tasks of one split, each its own share) run side by side.
//
// The lock file `.sinotools-lock.HOST.PID` holds the process id, its start
// time and host, the program and its claim. The lock of a process that has
// ended (on this host, no process of that id and start time) is stale: it is
// removed and ignored. A lock of another host counts as live, since its
// process cannot be seen from here; the refusal names the file to remove if
// that run is gone. A lock of the same task of a Slurm job array is an
// earlier run of that task (Slurm runs a task once at a time: one requeued
// after its node was lost), and is stale too. A claim is written before the
// others are read, so two runs that start at the same moment see each other
// and both refuse.
#pragma once

#include <string>
#include <vector>

#include "safety/temporary_files.h"

struct RunClaim {
    std::string program;             // "sinobatch", for the messages of other runs
    int first_layer = 0;             // the layers whose s%04d.* files the run writes;
    int last_layer = -1;             // none when last < first
    std::vector<std::string> files;  // names of the other files it writes there
};

class RunLock {
public:
    // The lock files are recorded in `temporaries`, so that a stop removes them.
    explicit RunLock(TemporaryFiles& temporaries) : temporaries_(temporaries) {}
    ~RunLock();  // removes the lock files
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Claims `claim` in `directory`. False with `error` naming the directory
    // and the live process whose claim there overlaps, or why the lock file
    // cannot be written (a full disk, a directory without write permission).
    bool Acquire(const std::string& directory, const RunClaim& claim, std::string& error);

private:
    TemporaryFiles& temporaries_;
    std::vector<std::string> locks_;
};

// Whether two claims would write a file in common.
bool ClaimsOverlap(const RunClaim& a, const RunClaim& b);

// Claims the files `paths` in the directories they lie in, and `layers` (a
// claim of layers alone) in `layer_directory` (where the layers' files go),
// each directory once; a device or a pipe (a log to /dev/null) is not
// claimed. False with `error` as Acquire's.
bool ClaimOutputs(RunLock& lock, const std::string& program, const std::vector<std::string>& paths,
                  const RunClaim& layers, std::string& error,
                  const std::string& layer_directory = ".");
