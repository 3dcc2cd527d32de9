/*
 * Holds the one table of per-program settings that the shared operations consult, and hands out
 * its rows by EditionId. Two sets of reader codes are defined first, and each edition embeds one
 * by value, so the codes a reader returns follow from the edition alone. GetEdition indexes the
 * table directly, so the rows must stay in the order of the enumerators.
 */
#include "core/edition.h"

namespace {

// Codes for the editions that open an image on each read, by name or by number. The zero fields
// are codes these reads do not return: rewind and slot failures come only from the table reader,
// and seek and short-row failures come back as layer + 1 instead.
constexpr ReaderCodes kPerCallCodes = {
    .open_failed = -10,
    .rewind_failed = 0,
    .short_header = -1,
    .bad_magic = -11,
    .no_memory = -12,
    .short_comment = -13,
    .bad_width = -14,
    .bad_comment_length = -15,
    .bad_slot = 0,
    .bad_layer = -16,
    .row_failure_is_layer_plus_one = true,
    .seek_failed = 0,
    .short_row = 0,
};

// Codes for the reader over sinoblock's open table. open_failed is 0 because a read by slot opens
// no file. Seek and short-row failures keep the fixed codes -6 and -7, because
// row_failure_is_layer_plus_one is false.
constexpr ReaderCodes kTableCodes = {
    .open_failed = 0,
    .rewind_failed = -1,
    .short_header = -2,
    .bad_magic = -3,
    .no_memory = -4,
    .short_comment = -5,
    .bad_width = -8,
    .bad_comment_length = -9,
    .bad_slot = -11,
    .bad_layer = -12,
    .row_failure_is_layer_plus_one = false,
    .seek_failed = -6,
    .short_row = -7,
};

// Row k must be the edition whose EditionId has the value k. black_warning is a printf format that
// AttenuateRow fills with the image name, so it must keep its single %s.
constexpr Edition kEditions[] = {
    {
        .id = EditionId::kStream,
        .program = "sinostream",
        .catalog_capacity = 9000,
        .projection_limit = 9000,
        .log_failure_line = "canot read 'output.log' ! (%d)\n",
        .signed_pixels = true,
        .black_warning = "  %s\tare are\n",
        .correct_baseline = true,
        .stream_rows = true,
        .progress_count = false,
        .repair_column_772 = false,
        .raise_open_file_limit = false,
        .check_walk_count = false,
        .takes_blackarea = true,
        .prints_layer_line = false,
        .addressing = ImageAddressing::kByName,
        .centre = CentreSource::kHalfWidth,
        .codes = kPerCallCodes,
        .purpose = "Writes the sinogram of detector row `layer` (s0012.sin for 12) of the scan in the "
                   "current directory row by row as it goes, the first `blackarea` rows as zeros, and the "
                   "summary sino.tmp with half the row width as the centre.\n",
    },
    {
        .id = EditionId::kBlock,
        .program = "sinoblock",
        .catalog_capacity = 9000,
        .projection_limit = 9000,
        .log_failure_line = "cannot read 'output.log' ! (%d)\n",
        .signed_pixels = true,
        .black_warning = "  %s\t black\n",
        .correct_baseline = true,
        .stream_rows = false,
        .progress_count = false,
        .repair_column_772 = false,
        .raise_open_file_limit = true,
        .check_walk_count = true,
        .takes_blackarea = false,
        .prints_layer_line = true,
        .addressing = ImageAddressing::kBySlot,
        .centre = CentreSource::kEstimateDouble,
        .codes = kTableCodes,
        .purpose = "Builds the sinogram of detector row `layer` (s0012.sin for 12) of the scan in the "
                   "current directory in memory, with every image held open, and writes the summary "
                   "sino.tmp with an estimate of the rotation centre.\n",
    },
    {
        .id = EditionId::kLarge,
        .program = "sinolarge",
        .catalog_capacity = 30010,
        .projection_limit = 30010,
        .log_failure_line = "canot read 'output.log' ! (%d)\n",
        .signed_pixels = false,
        .black_warning = "  %s\t black\n",
        .correct_baseline = false,
        .stream_rows = false,
        .progress_count = true,
        .repair_column_772 = true,
        .raise_open_file_limit = false,
        .check_walk_count = true,
        .takes_blackarea = false,
        .prints_layer_line = false,
        .addressing = ImageAddressing::kByNumber,
        .centre = CentreSource::kEstimateFloat,
        .codes = kPerCallCodes,
        .purpose = "Builds the sinogram of detector row `layer` (s0012.sin for 12) of a scan of up to "
                   "30010 images in the current directory in memory, keeping the baseline of the rows, "
                   "and writes the summary sino.tmp with an estimate of the rotation centre.\n",
    },
};

}  // namespace

const Edition& GetEdition(EditionId id)
{
    // The id must be one of the three enumerators; their values 0 to 2 are the row indices.
    return kEditions[static_cast<int>(id)];
}
