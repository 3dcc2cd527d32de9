// The per-program behaviour of sinocore. The three programs share every
// operation; where they differ, the operation reads this table instead of
// asking which program is running.
#pragma once

#include <string>
#include <vector>

enum class EditionId { kStream, kBlock, kLarge };

// The editions by the names that options, files and the Python module give
// them, in the order help and messages list them.
struct EditionNaming {
    const char* name;
    EditionId id;
};
inline constexpr EditionNaming kEditionNames[] = {
    {"block", EditionId::kBlock}, {"large", EditionId::kLarge}, {"stream", EditionId::kStream}};

// The name of `id`: "block", "large" or "stream".
const char* EditionName(EditionId id);

// The edition called `name` into `id`; false, `id` untouched, for any other name.
bool EditionNamed(const std::string& name, EditionId& id);

// Every name, in the table's order: what an option may take.
std::vector<std::string> EditionNames();

// The names as help and messages list them: "block, large or stream".
std::string EditionNameList();

// How a caller names the image it wants read.
enum class ImageAddressing {
    kByName,    // the caller builds the file name; opened per read
    kBySlot,    // a slot of the ImageHandleTable, opened at start
    kByNumber,  // the reader builds the name from the number; 0 is the dark image
};

// What line 4 of sino.tmp holds.
enum class CentreSource { kHalfWidth, kEstimateDouble, kEstimateFloat };

// Result codes of ReadImageRow. The codes of the two reader families differ
// and callers print them, so they are part of each program's output.
struct ReaderCodes {
    int open_failed;       // file cannot be opened (by name or number only)
    int rewind_failed;     // rewind of a table slot fails (by slot only)
    int short_header;
    int bad_magic;
    int no_memory;
    int short_comment;
    int bad_width;         // width outside 0..5001
    int bad_comment_length;
    int bad_slot;          // slot outside 0..total (by slot only)
    int bad_layer;         // negative layer
    // Seek and row-read failures return layer + 1 where this is true,
    // else the two fixed codes below.
    bool row_failure_is_layer_plus_one;
    int seek_failed;
    int short_row;
};

struct Edition {
    EditionId id;
    const char* program;
    int catalog_capacity;       // entries of i0_list and coord
    int projection_limit;       // largest accepted total
    const char* log_failure_line;
    bool signed_pixels;         // 16-bit pixels read as signed values
    const char* black_warning;  // printed after "Warning \t"
    bool correct_baseline;
    bool stream_rows;           // write each row as it is done
    bool progress_count;        // "%d\r" every 100 rows
    bool repair_column_772;
    bool raise_open_file_limit;
    bool check_walk_count;      // refuse a log whose walk differs from nshot
    bool takes_blackarea;       // layer blackarea, else layer [head [dark]]
    bool prints_layer_line;
    ImageAddressing addressing;
    CentreSource centre;
    ReaderCodes codes;
    const char* purpose;  // the sentence of --help on what the program does
};

const Edition& GetEdition(EditionId id);

// The row-width limit of every row buffer of the system.
constexpr int kMaxWidth = 5001;
// Largest catalog of any program; each program enforces its own capacity.
constexpr int kMaxCatalog = 30010;
// Slots of sinoblock's ImageHandleTable: images 1..total and the dark image.
constexpr int kImageTableSlots = 9001;
// Longest head or dark name held from the command line.
constexpr int kMaxNameLength = 255;
// Code of a StoreProjection read whose image is not as wide as the dark image.
constexpr int kWidthMismatch = -20;
