// Outputs replaced together: each member is written under a temporary name
// in its final name's directory, and Commit puts every member under its
// final name, or none.
//
// Commit takes the members in the order they were added. Before a final
// name of a group of several is replaced, its earlier file is kept under a
// second name (a hard link; a directory, or a file where the file system has
// no hard links, is moved aside), so that a failure part way puts every
// earlier file back; once every member is in place the kept ones are
// removed. A group of one is a single rename, all or nothing by itself. A replaced file or directory keeps the earlier one's permission
// bits. With `sync`, each member's data reaches the disk before its rename
// and each directory of the group after the renames (the habit of SQLite and
// git), so that a power cut leaves under each name either the earlier file
// or the new one, whole. A group abandoned (a failure, a stop, the
// destructor) removes its temporaries and leaves the earlier files as they
// were.
#pragma once

#include <string>
#include <vector>

#include "safety/run_inputs.h"
#include "safety/temporary_files.h"

// ".NAME.part" beside `final_path`: the temporary name of a member when the
// caller names none.
std::string HiddenPartName(const std::string& final_path);

// Where Commit keeps the earlier file of a member written as `temporary`
// while the group is put in place; a run killed then leaves it behind.
std::string EarlierName(const std::string& temporary);

// An output of a run as the checks before the run see it: its final name,
// the temporary it is written under (HiddenPartName when empty; none for an
// output written where it is, such as a log: `in_place`), and how messages
// name it ("the sinogram", "--log").
struct OutputName {
    std::string final_name;
    std::string temporary;
    std::string what;
    bool in_place = false;
};

// Every name each output uses (final, temporary, the earlier file's) against
// the run's inputs, and the final names against each other, before anything
// is written. False with `error` naming both roles of the file.
bool CheckOutputs(const std::vector<OutputName>& outputs, const RunInputs& inputs,
                  std::string& error);

class OutputGroup {
public:
    // `temporaries` is the run's record of what it must remove if it stops.
    OutputGroup(TemporaryFiles& temporaries, bool sync);
    ~OutputGroup();  // abandons a group not committed
    OutputGroup(const OutputGroup&) = delete;
    OutputGroup& operator=(const OutputGroup&) = delete;

    // A file member: `final_path`, written as `temporary` (HiddenPartName
    // when empty). Returns the temporary's path, where the caller writes the
    // file. Whatever lies under that name (left by a run killed outright) is
    // removed first, so the writer makes a new file and never writes
    // through a link.
    std::string Add(const std::string& final_path, const std::string& temporary = {});

    // A directory member: the temporary directory (HiddenPartName) is made
    // now, empty, and returned in `temporary`. False with `error` when it
    // cannot be made.
    bool AddDirectory(const std::string& final_path, std::string& temporary, std::string& error);

    // Puts every member in place, or none: false with `error` naming the file
    // and the system's reason, the earlier files as they were and every
    // temporary removed.
    bool Commit(std::string& error);

    // Removes every temporary; the earlier files stay as they were.
    void Abandon();

    bool empty() const { return members_.empty(); }

private:
    struct Member {
        std::string final_path;
        std::string temporary;
        bool directory = false;
        std::string earlier;  // where the earlier file waits during Commit; empty: none
        bool placed = false;
    };
    bool Prepare(Member& m, std::string& error);
    bool Place(Member& m, bool keep_earlier, std::string& error);
    void PutBack();
    void SyncDirectories();

    TemporaryFiles& temporaries_;
    bool sync_;
    std::vector<Member> members_;
};
