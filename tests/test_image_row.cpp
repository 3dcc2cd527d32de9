// The image row reader in its three editions: by file name (sinostream), by
// table slot (sinoblock) and by image number (sinolarge).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "core/image_row.h"

namespace {

using scanwriter::HipicImage;

// Test loops walk the editions in this order, and each SCOPED_TRACE names the program, so a
// failure shows which edition it came from.
const EditionId kAllEditions[] = {EditionId::kStream, EditionId::kBlock, EditionId::kLarge};

// What the row buffer holds where the reader must not write.
constexpr uint16_t kUntouched = 0xABCD;

// What one read produced: its return value and everything it printed to standard output and
// standard error.
struct Outcome {
    int result = 0;
    std::string out;
    std::string err;
};

// Runs `call` with both standard streams captured by googletest. The result is stored before the
// captured text is fetched, so anything the call printed lands in `out` or `err`.
template <typename Call>
Outcome Captured(Call call)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.result = call();
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

// Pixel i of row r of an image made with `base`: differs between neighbouring
// pixels, rows and images.
uint16_t PixelAt(int base, int r, int i)
{
    // Rows are 5003 apart and pixels 1 apart, so no value repeats within an image up to 5001
    // columns while the sums stay below 65536. For example, base 0, row 1, pixel 2 gives 0 + 5003
    // + 2 + 1 = 5006. The cast wraps larger sums modulo 65536.
    return static_cast<uint16_t>(base + r * 5003 + i + 1);
}

// Row-major image of width × rows pixels taken from PixelAt, with an optional comment.
// UniformImage supplies the rest of the image, and its pixel vector is then overwritten value by
// value.
HipicImage Ramp(int width, int rows, int base = 0, const std::string& comment = "")
{
    HipicImage image = scanwriter::UniformImage(width, rows, 0);
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < width; ++i) {
            // The row offset is computed in size_t, so a large width times rows is not multiplied
            // in int.
            image.pixels[static_cast<size_t>(r) * width + i] = PixelAt(base, r, i);
        }
    }
    image.comment = comment;
    return image;
}

// The row that PixelAt gives for row r, to compare with what the reader wrote.
std::vector<uint16_t> RampRow(int width, int base, int r)
{
    std::vector<uint16_t> row;
    for (int i = 0; i < width; ++i) {
        row.push_back(PixelAt(base, r, i));
    }
    return row;
}

// Replaces every "@" by the name of the image as the messages give it.
std::string Named(std::string text, const std::string& ident)
{
    // The search resumes after the inserted name, so an '@' inside the name is not replaced again.
    // For example, "EOF in @ (header)\n" with name "4" becomes "EOF in 4 (header)\n".
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + ident.size())) {
        text.replace(at, 1, ident);
    }
    return text;
}

void CopyName(char* field, const std::string& name)
{
    // ASSERT_LT in a void helper returns from the helper only, so a name too long fails the test
    // before snprintf could cut it short. snprintf writes at most kNameRoom bytes, terminator
    // included.
    ASSERT_LT(name.size(), static_cast<size_t>(kNameRoom));
    std::snprintf(field, kNameRoom, "%s", name.c_str());
}

// Fixture holding one RunState for the edition under test, the scratch directory its images live
// in, and every stream it opened for sinoblock.
class ImageRowTest : public testing::Test {
protected:
    // Streams opened by OpenTable or swapped in by a test are closed even when an assertion ended
    // the test early.
    void TearDown() override { CloseTable(); }

    // Starts over with a fresh RunState for the edition. Tests call this once per loop pass, so
    // the previous pass's table is closed first. The head is the scratch file "q", which makes
    // image n the name Path builds, and the dark image is "dark.img" in the same directory.
    void Use(EditionId id)
    {
        CloseTable();
        run_ = std::make_unique<RunState>();
        InitRunState(*run_, id);
        CopyName(run_->head, dir_.File("q"));
        CopyName(run_->dark, dir_.File("dark.img"));
    }
    EditionId Edition() const { return run_->edition->id; }

    // Image n of the series, or the dark image for 0.
    std::string Path(int n) const
    {
        // Image 0 is the dark image, whose path is whatever CopyName stored in the run.
        if (n == 0) {
            return run_->dark;
        }
        char name[32];
        // Three-digit zero padding: n = 5 gives "q005.img", and numbers of four or more digits are
        // written in full.
        std::snprintf(name, sizeof name, "q%03d.img", n);
        return dir_.File(name);
    }
    void WriteImage(int n, const HipicImage& image) const
    {
        ASSERT_TRUE(scanwriter::WriteHipic(Path(n), image));
    }
    void WriteBytes(int n, const std::vector<uint8_t>& bytes) const
    {
        ASSERT_TRUE(scanwriter::WriteBytes(Path(n), bytes));
    }

    // sinoblock: opens images 1..total into slots 0..total-1 and the dark
    // image into slot total, as its driver does. The files must exist.
    void OpenTable(int total)
    {
        // catalog.total is set for every edition; only sinoblock goes on to open files.
        run_->catalog.total = static_cast<int16_t>(total);
        if (Edition() != EditionId::kBlock) {
            return;
        }
        for (int slot = 0; slot <= total; ++slot) {
            // Slot total holds the dark image and each earlier slot holds image slot + 1. With
            // total 3, slots 0, 1 and 2 get q001 to q003 and slot 3 gets the dark file.
            FILE* file = std::fopen(Path(slot == total ? 0 : slot + 1).c_str(), "rb");
            // ASSERT_NE returns from OpenTable only, leaving the slots opened so far both in the
            // table and in opened_.
            ASSERT_NE(file, nullptr) << "slot " << slot;
            PutSlot(slot, file);
        }
    }
    void PutSlot(int slot, FILE* file)
    {
        run_->image_table[slot] = file;
        // Recording slot + 1 makes open_slots equal total + 1 once OpenTable finishes.
        // SlotOutsideTheOpenedTableIsRefused later lowers it by hand.
        run_->open_slots = slot + 1;
        // opened_ is indexed like the slots because slots are put in order from 0.
        // SlotSeekFailures relies on this when it swaps a stream.
        opened_.push_back(file);
    }
    void CloseTable()
    {
        // Every recorded stream, including one a test swapped into opened_, is closed and the list
        // is emptied. A later call, such as TearDown after a test's own call, therefore closes
        // nothing.
        for (FILE* file : opened_) {
            std::fclose(file);
        }
        opened_.clear();
    }

    // Image n (0: the dark image) read the way the edition addresses it.
    int Read(int n, uint16_t* row, HiPic_Header& header, int layer)
    {
        // Each edition gets the image the way its program addresses it: sinostream by path,
        // sinoblock by slot (image n at n - 1, the dark image at slot total), and sinolarge by
        // number, with 0 for the dark image.
        switch (Edition()) {
        case EditionId::kStream:
            return ReadImageRowByName(*run_, Path(n).c_str(), row, header, layer);
        case EditionId::kBlock:
            return ReadImageRowBySlot(*run_, n == 0 ? run_->catalog.total : n - 1, row, header,
                                      layer);
        case EditionId::kLarge:
            // kLarge leaves the switch and reaches the by-number call below.
            break;
        }
        return ReadImageRowByNumber(*run_, n, row, header, layer);
    }
    Outcome CapturedRead(int n, uint16_t* row, HiPic_Header& header, int layer)
    {
        return Captured([&] { return Read(n, row, header, layer); });
    }
    // How messages name image n: its file name, or in sinoblock its slot.
    std::string Ident(int n) const
    {
        // sinoblock messages carry the slot number as text, e.g. "4" for image 5; the other
        // editions carry the full path.
        if (Edition() == EditionId::kBlock) {
            return std::to_string(n == 0 ? run_->catalog.total : n - 1);
        }
        return Path(n);
    }

    // Scratch directory holding the images, shared by every Use within one test.
    e2e::ScanDir dir_;
    // Replaced by each Use, so every pass starts from InitRunState on a new object.
    std::unique_ptr<RunState> run_;
    // Streams for CloseTable to close, in slot order.
    std::vector<FILE*> opened_;
};

std::vector<uint16_t> FreshRow()
{
    // Filled with kUntouched so that any cell past the row width the reader writes shows up in a
    // comparison.
    return std::vector<uint16_t>(kMaxWidth, kUntouched);
}

std::vector<uint16_t> Head(const std::vector<uint16_t>& row, int count)
{
    // count must not exceed kMaxWidth, the size of a FreshRow.
    return std::vector<uint16_t>(row.begin(), row.begin() + count);
}

TEST_F(ImageRowTest, ReadsTheRequestedRowAfterTheComment)
{
    for (EditionId id : kAllEditions) {
        for (int layer : {0, 1, 3}) {
            // The read takes row `layer` of a 4-row image, so layer 3 is the last row.
            SCOPED_TRACE(std::string(GetEdition(id).program) + " layer " + std::to_string(layer));
            Use(id);
            // The 14-character comment sits between the header and row 0, and
            // header.comment_length below must report it.
            WriteImage(1, Ramp(6, 4, 0, "scan of 12 May"));
            WriteImage(0, Ramp(6, 1, 100));
            // Only sinoblock opens files here; the dark image is written so its slot can be
            // filled.
            OpenTable(1);
            std::vector<uint16_t> row = FreshRow();
            HiPic_Header header{};
            const Outcome got = CapturedRead(1, row.data(), header, layer);
            EXPECT_EQ(got.result, 0);
            EXPECT_EQ(got.out, "");
            EXPECT_EQ(got.err, "");
            EXPECT_EQ(Head(row, 6), RampRow(6, 0, layer));
            // The reader writes exactly width pixels, so the cell right after them keeps its
            // marker.
            EXPECT_EQ(row[6], kUntouched);
            // A successful read stores the header width in the run state.
            EXPECT_EQ(run_->width, 6);
            EXPECT_EQ(header.magic[0], 'I');
            EXPECT_EQ(header.magic[1], 'M');
            EXPECT_EQ(header.comment_length, 14);
            EXPECT_EQ(header.width, 6);
            // No comment text is left in the header after the call.
            EXPECT_EQ(header.comment, nullptr);
        }
    }
}

TEST_F(ImageRowTest, HeaderIsDecodedFromTheFileBytes)
{
    // Built by hand: "IM" and any two bytes after it, comment length 0, width
    // 3, and 58 bytes the reader keeps as they are; row 0 starts at byte 64.
    std::vector<uint8_t> bytes(64);
    // Row 0 begins right after these 64 bytes because the comment length bytes stay zero.
    bytes[0] = 'I';
    bytes[1] = 'M';
    // Width 3 sits in byte 4, with byte 5 left zero.
    bytes[4] = 3;
    // Distinct filler goes in every remaining header byte (byte 63 holds 189), so a shifted copy
    // into header.unused would be caught.
    for (int j = 6; j < 64; ++j) {
        bytes[j] = static_cast<uint8_t>(j * 3);
    }
    const uint8_t pixels[] = {0x01, 0x02, 0x03, 0x04, 0xfe, 0xff};
    bytes.insert(bytes.end(), std::begin(pixels), std::end(pixels));
    for (EditionId id : kAllEditions) {
        SCOPED_TRACE(GetEdition(id).program);
        Use(id);
        WriteBytes(1, bytes);
        WriteImage(0, Ramp(3, 1));
        OpenTable(1);
        std::vector<uint16_t> row = FreshRow();
        HiPic_Header header{};
        const Outcome got = CapturedRead(1, row.data(), header, 0);
        EXPECT_EQ(got.result, 0);
        // Pixels are little-endian pairs: 0x01 0x02 gives 0x0201 and 0xfe 0xff gives 0xfffe. Three
        // pixels fill width 3, and the fourth cell stays untouched.
        EXPECT_EQ(Head(row, 4), (std::vector<uint16_t>{0x0201, 0x0403, 0xfffe, kUntouched}));
        EXPECT_EQ(header.comment_length, 0);
        EXPECT_EQ(header.width, 3);
        // Header byte j lands in header.unused[j - 6].
        for (int j = 6; j < 64; ++j) {
            EXPECT_EQ(header.unused[j - 6], static_cast<uint8_t>(j * 3)) << "byte " << j;
        }
    }
}

TEST_F(ImageRowTest, WidthFrom0To5001IsReadInFull)
{
    // 0 and 5001 are the ends of the allowed width range; width 0 reads no pixels and must still
    // succeed.
    for (int width : {0, 1, 5001}) {
        for (EditionId id : kAllEditions) {
            SCOPED_TRACE(std::string(GetEdition(id).program) + " width " + std::to_string(width));
            Use(id);
            WriteImage(1, Ramp(width, 3));
            WriteImage(0, Ramp(4, 1));
            OpenTable(1);
            // A stale width that the read must replace with the header's.
            run_->width = 77;
            std::vector<uint16_t> row = FreshRow();
            HiPic_Header header{};
            // For width 5001, sinolarge averages pixels 771 and 773 of row 2: (10778 + 10780) / 2
            // = 10779. That is the value already in pixel 772, so the ramp comes back intact.
            const Outcome got = CapturedRead(1, row.data(), header, 2);
            EXPECT_EQ(got.result, 0);
            EXPECT_EQ(got.err, "");
            EXPECT_EQ(run_->width, width);
            // Consecutive ramp values also leave pixel 772 as it was in sinolarge.
            EXPECT_EQ(Head(row, width), RampRow(width, 0, 2));
            // Only a width below kMaxWidth leaves a cell after the row to check.
            if (width < kMaxWidth) {
                EXPECT_EQ(row[width], kUntouched);
            }
        }
    }
}

TEST_F(ImageRowTest, PixelsAreStoredRawInEveryEdition)
{
    // Values at the 16-bit edges and around the sign bit, which must reach the row unchanged in
    // every edition.
    const std::vector<uint16_t> raw = {0x0000, 0x0001, 0x7fff, 0x8000, 0xffff, 0x1234};
    for (EditionId id : kAllEditions) {
        SCOPED_TRACE(GetEdition(id).program);
        Use(id);
        HipicImage image = scanwriter::UniformImage(static_cast<int>(raw.size()), 1, 0);
        image.pixels = raw;
        WriteImage(1, image);
        // The same image serves as the dark file so sinoblock's table can open.
        WriteImage(0, image);
        OpenTable(1);
        std::vector<uint16_t> row = FreshRow();
        HiPic_Header header{};
        ASSERT_EQ(CapturedRead(1, row.data(), header, 0).result, 0);
        EXPECT_EQ(Head(row, static_cast<int>(raw.size())), raw);
    }
}

TEST(PixelValue, SignedOrUnsigned16Bit)
{
    // Signed reading is two's complement, so 0x8000 gives -32768 and 0xffff gives -1; unsigned
    // reading gives 32768 and 65535.
    const uint16_t row[] = {0x0000, 0x0001, 0x7fff, 0x8000, 0xffff};
    const int32_t as_signed[] = {0, 1, 32767, -32768, -1};
    const int32_t as_unsigned[] = {0, 1, 32767, 32768, 65535};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(PixelValue(true, row, i), as_signed[i]) << "pixel " << i;
        EXPECT_EQ(PixelValue(false, row, i), as_unsigned[i]) << "pixel " << i;
    }
}

TEST_F(ImageRowTest, FailuresReturnTheEditionsCodeAndMessage)
{
    // Bytes of a well-formed image as the writer lays them out.
    auto bytes_of = [](const HipicImage& image) { return scanwriter::EncodeHipic(image); };
    auto with_magic = [](char a, char b) {
        HipicImage image = Ramp(4, 2);
        image.magic[0] = a;
        image.magic[1] = b;
        return scanwriter::EncodeHipic(image);
    };
    // Only the header width field changes; the rows stay 4 pixels wide.
    auto with_width = [](int16_t width) {
        HipicImage image = Ramp(4, 2);
        image.header_width = width;
        return scanwriter::EncodeHipic(image);
    };
    // The header claims 10 comment bytes, but only 5 follow and there are no rows, so the file
    // ends inside the comment.
    auto short_comment = [] {
        HipicImage image = Ramp(4, 0, 0, "abcde");
        image.header_comment_length = 10;
        return scanwriter::EncodeHipic(image);
    };
    auto negative_comment = [] {
        HipicImage image = Ramp(4, 2, 0, "abc");
        image.header_comment_length = -1;
        return scanwriter::EncodeHipic(image);
    };
    // Takes the bytes by value and truncates the copy to `size`.
    auto cut = [](std::vector<uint8_t> bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // Shared by both magic cases: the check rejects lower case ("im") and swapped letters ("MI").
    const std::string magic_message = "This is not HiPIc image file.\nFile name = @\n";
    // per_call is the return value of sinostream and sinolarge, and slot is that of sinoblock;
    // message marks the image name with "@" for Named to fill in.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int layer;
        int per_call;  // sinostream, sinolarge
        int slot;      // sinoblock
        std::string message;
    };
    // Read failures past the header return layer + 1 in the per-call editions (1, 6 and 5 below)
    // and -7 in sinoblock. In the truncated case, "(3)" counts the whole pixels read, and 64 + 4 *
    // 20 + 7 bytes hold the header, four 20-byte rows and 7 bytes of row 4.
    const Case cases[] = {
        {"empty file", {}, 0, -1, -2, "EOF in @ (header)\n"},
        {"63 header bytes", cut(bytes_of(Ramp(4, 2)), 63), 0, -1, -2, "EOF in @ (header)\n"},
        {"magic im", with_magic('i', 'm'), 0, -11, -3, magic_message},
        {"magic MI", with_magic('M', 'I'), 0, -11, -3, magic_message},
        {"short comment", short_comment(), 0, -13, -5, "EOF found (comment)\nFile name = @\n"},
        {"no rows at all", bytes_of(Ramp(4, 0)), 0, 1, -7,
         " Error reading @ at 0 (0)\nFile name = @\n"},
        {"row past the end", bytes_of(Ramp(4, 2)), 5, 6, -7,
         " Error reading @ at 5 (0)\nFile name = @\n"},
        // Rows 0..3 whole, then 3 pixels and one byte of row 4.
        {"truncated row", cut(bytes_of(Ramp(10, 5)), 64 + 4 * 20 + 7), 4, 5, -7,
         " Error reading @ at 4 (3)\nFile name = @\n"},
        {"width 5002", bytes_of(Ramp(5002, 1)), 0, -14, -8,
         "Bad row width 5002 in the header (0 to 5001 allowed).\nFile name = @\n"},
        {"width -1", with_width(-1), 0, -14, -8,
         "Bad row width -1 in the header (0 to 5001 allowed).\nFile name = @\n"},
        {"width -32768", with_width(-32768), 0, -14, -8,
         "Bad row width -32768 in the header (0 to 5001 allowed).\nFile name = @\n"},
        {"comment length -1", negative_comment(), 0, -15, -9,
         "Bad comment length -1 in the header.\nFile name = @\n"},
        {"layer -1", bytes_of(Ramp(4, 2)), -1, -16, -12,
         "Bad layer -1: rows are counted from 0.\nFile name = @\n"},
        {"layer INT_MIN", bytes_of(Ramp(4, 2)), INT_MIN, -16, -12,
         "Bad layer -2147483648: rows are counted from 0.\nFile name = @\n"},
    };
    for (const Case& c : cases) {
        for (EditionId id : kAllEditions) {
            SCOPED_TRACE(std::string(c.what) + " / " + GetEdition(id).program);
            Use(id);
            // Images 1 to 4 and the dark image are well formed so sinoblock's table opens; the
            // case's bytes go into image 5, which is slot 4.
            for (int n = 1; n <= 4; ++n) {
                WriteImage(n, Ramp(4, 2));
            }
            WriteImage(0, Ramp(4, 2));
            WriteBytes(5, c.bytes);
            OpenTable(5);
            // A failed read must leave this stored width as it is.
            run_->width = 77;
            std::vector<uint16_t> row = FreshRow();
            HiPic_Header header{};
            const Outcome got = CapturedRead(5, row.data(), header, c.layer);
            // sinoblock has its own return codes, so each case carries both values.
            EXPECT_EQ(got.result, id == EditionId::kBlock ? c.slot : c.per_call);
            EXPECT_EQ(got.out, "");
            // The expected message names image 5 by path, or by "4" in sinoblock.
            EXPECT_EQ(got.err, Named(c.message, Ident(5)));
            // Failures leave no comment text in the header.
            EXPECT_EQ(run_->width, 77);
            EXPECT_EQ(header.comment, nullptr);
        }
    }
}

TEST_F(ImageRowTest, FileThatCannotBeOpenedIsReportedOnStandardOutput)
{
    // Only the editions that open a file per call are covered, since sinoblock receives open
    // streams from its table. Image 3 and the dark image were never written.
    for (EditionId id : {EditionId::kStream, EditionId::kLarge}) {
        for (int n : {3, 0}) {
            SCOPED_TRACE(std::string(GetEdition(id).program) + " image " + std::to_string(n));
            Use(id);
            run_->width = 77;
            std::vector<uint16_t> row = FreshRow();
            HiPic_Header header{};
            const Outcome got = CapturedRead(n, row.data(), header, 0);
            // This failure is reported on standard output, not standard error, and leaves the
            // width as it was.
            EXPECT_EQ(got.result, -10);
            EXPECT_EQ(got.out, "can not open " + Path(n) + " for input\n");
            EXPECT_EQ(got.err, "");
            EXPECT_EQ(run_->width, 77);
        }
    }
}

// A pipe holding an image, named through /proc: fopen gives a stream that
// reads but cannot seek.
class PipeImage {
public:
    // The whole image is written into the pipe and the write end closed before any read, so a
    // reader sees the bytes and then end of file.
    explicit PipeImage(const std::vector<uint8_t>& bytes)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const bool written = write(fds[1], bytes.data(), bytes.size()) ==
                             static_cast<ssize_t>(bytes.size());
        close(fds[1]);
        read_end_ = fds[0];
        if (!written) {
            throw std::runtime_error("pipe write failed");
        }
        // Opening this path reopens the pipe's read end, giving a stream that reads but cannot
        // seek.
        name_ = "/proc/self/fd/" + std::to_string(read_end_);
    }
    // The read end stays open for the object's life so the /proc name keeps resolving.
    ~PipeImage() { close(read_end_); }
    // Copies are refused so that the descriptor is closed only once.
    PipeImage(const PipeImage&) = delete;
    PipeImage& operator=(const PipeImage&) = delete;
    const std::string& name() const { return name_; }

private:
    int read_end_ = -1;
    std::string name_;
};

TEST_F(ImageRowTest, FailedSeekToTheRowReturnsLayerPlusOneWhenOpenedPerCall)
{
    for (EditionId id : {EditionId::kStream, EditionId::kLarge}) {
        for (int layer : {0, 3}) {
            SCOPED_TRACE(std::string(GetEdition(id).program) + " layer " + std::to_string(layer));
            Use(id);
            // The image has five rows and a comment; every layer, 0 included, fails below because
            // the reader's seek to the row fails on the pipe.
            PipeImage image(scanwriter::EncodeHipic(Ramp(4, 5, 0, "abc")));
            std::vector<uint16_t> row = FreshRow();
            HiPic_Header header{};
            // Both editions go through ReadImageRowByName, with the pipe's path in place of a
            // series name.
            const Outcome got = Captured([&] {
                return ReadImageRowByName(*run_, image.name().c_str(), row.data(), header, layer);
            });
            // A failed seek returns layer + 1 like a failed row read: 1 for layer 0 and 4 for
            // layer 3.
            EXPECT_EQ(got.result, layer + 1);
            EXPECT_EQ(got.err, Named(" Error seeking @.\nFile name = @\n", image.name()));
            EXPECT_EQ(header.comment, nullptr);
        }
    }
}

// A read-only stream over memory for a table slot. Its rewind (a seek to byte
// 0 from the start) can be allowed alone; every other seek fails.
struct MemoryImage {
    std::vector<uint8_t> bytes;
    // Read position; MemoryRead never moves it past bytes.size().
    size_t pos = 0;
    // When false, even the rewind fails.
    bool rewind_works = true;
};

ssize_t MemoryRead(void* cookie, char* buf, size_t size)
{
    auto* image = static_cast<MemoryImage*>(cookie);
    // At the end the count is 0, which the fopencookie stream takes as end of file. pos never
    // exceeds the size, so the subtraction cannot wrap.
    const size_t count = std::min(size, image->bytes.size() - image->pos);
    std::memcpy(buf, image->bytes.data() + image->pos, count);
    image->pos += count;
    return static_cast<ssize_t>(count);
}

int MemorySeek(void* cookie, off64_t* offset, int whence)
{
    auto* image = static_cast<MemoryImage*>(cookie);
    // Only a seek to byte 0 from the start succeeds, and *offset is left at 0, the new position.
    // Every other seek, relative ones included, returns -1.
    if (image->rewind_works && whence == SEEK_SET && *offset == 0) {
        image->pos = 0;
        return 0;
    }
    return -1;
}

TEST_F(ImageRowTest, SlotSeekFailures)
{
    struct Case {
        const char* what;
        bool rewind_works;
        int result;
        std::string message;
    };
    // A failing rewind returns -1 and names slot 2 in a one-line message; a failing seek to the
    // row returns -6 with the usual two-line message.
    const Case cases[] = {
        {"rewind fails", false, -1, "SEEK error -1 in 2.\n"},
        {"seek to the row fails", true, -6, " Error seeking 2.\nFile name = 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(EditionId::kBlock);
        for (int n = 0; n <= 4; ++n) {
            WriteImage(n, Ramp(4, 5));
        }
        // Images 1 to 4 go to slots 0 to 3 and the dark image to slot 4.
        OpenTable(4);
        MemoryImage memory;
        memory.bytes = scanwriter::EncodeHipic(Ramp(4, 5, 0, "abc"));
        memory.rewind_works = c.rewind_works;
        // Read-only stream over `memory`, with no write or close function; `memory` must outlive
        // it.
        FILE* stream = fopencookie(&memory, "rb", {MemoryRead, nullptr, MemorySeek, nullptr});
        ASSERT_NE(stream, nullptr);
        // The file stream of slot 2 is closed and the cookie stream put in its place. opened_[2]
        // is updated as well, so CloseTable closes the new stream and not the closed one.
        std::fclose(run_->image_table[2]);
        run_->image_table[2] = stream;
        opened_[2] = stream;
        run_->width = 77;
        std::vector<uint16_t> row = FreshRow();
        HiPic_Header header{};
        // Layer 3 of a five-row image with a comment, so after the rewind the reader has to seek
        // forward to reach the row.
        const Outcome got = Captured([&] { return ReadImageRowBySlot(*run_, 2, row.data(), header, 3); });
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.err, c.message);
        EXPECT_EQ(run_->width, 77);
        EXPECT_EQ(header.comment, nullptr);
        // Closed inside the loop because `memory` ends with this pass while the cookie stream
        // still points at it.
        CloseTable();
    }
}

TEST_F(ImageRowTest, SlotOutsideTheOpenedTableIsRefused)
{
    struct Case {
        int slot;
        int opened;  // slots the driver managed to open
    };
    // Slots below 0, at and past the four opened (0 to 3), far past them up to INT_MAX, and slots
    // 2 and 3 when the driver opened only 2.
    const Case cases[] = {{-1, 4}, {4, 4}, {5, 4}, {8999, 4}, {INT_MAX, 4}, {2, 2}, {3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot) + ", " + std::to_string(c.opened) + " opened");
        Use(EditionId::kBlock);
        for (int n = 0; n <= 3; ++n) {
            WriteImage(n, Ramp(4, 2));
        }
        OpenTable(3);
        // Overrides the count OpenTable set (4) to model a driver that opened fewer files.
        run_->open_slots = c.opened;
        run_->width = 77;
        std::vector<uint16_t> row = FreshRow();
        HiPic_Header header{};
        const Outcome got = Captured([&] { return ReadImageRowBySlot(*run_, c.slot, row.data(), header, 0); });
        // The refusal returns -11, and the range in the message stays "0 to 3" even when only 2
        // slots are open.
        EXPECT_EQ(got.result, -11);
        EXPECT_EQ(got.err, Named("Slot @ is outside the image table (0 to 3).\nFile name = @\n",
                                 std::to_string(c.slot)));
        EXPECT_EQ(run_->width, 77);
        // The refusal comes before any pixel is written.
        EXPECT_EQ(row[0], kUntouched);
    }
}

TEST_F(ImageRowTest, RereadingASlotGivesTheSameRow)
{
    Use(EditionId::kBlock);
    for (int n = 1; n <= 3; ++n) {
        WriteImage(n, Ramp(5, 3, 1000 * n));
    }
    WriteImage(0, Ramp(5, 2, 9000));
    // Slots 0 to 2 hold images 1 to 3 (bases 1000, 2000, 3000), and slot 3 holds the two-row dark
    // image with base 9000.
    OpenTable(3);
    HiPic_Header header{};
    std::vector<uint16_t> row = FreshRow();
    // Image 2 is slot 1; a failed read leaves the file anywhere, and the
    // rewind of the next read starts over.
    const struct {
        int n;
        int layer;
        int result;
        int base;
    } reads[] = {{2, 2, 0, 2000}, {3, 0, 0, 3000}, {2, 2, 0, 2000}, {2, 9, -7, 0},
                 {2, 2, 0, 2000}, {2, 1, 0, 2000}, {0, 1, 0, 9000}};
    // Layer 9 is past the three rows and returns -7. The reads after it give the right rows again,
    // so each read starts over from its rewind rather than from where the last one stopped.
    for (const auto& r : reads) {
        SCOPED_TRACE("image " + std::to_string(r.n) + " layer " + std::to_string(r.layer));
        const Outcome got = CapturedRead(r.n, row.data(), header, r.layer);
        EXPECT_EQ(got.result, r.result);
        // Only successful reads are compared with a ramp row.
        if (r.result == 0) {
            EXPECT_EQ(Head(row, 5), RampRow(5, r.base, r.layer));
        }
    }
}

TEST_F(ImageRowTest, DarkImageIsSlotTotalInMessages)
{
    Use(EditionId::kBlock);
    for (int n = 1; n <= 3; ++n) {
        WriteImage(n, Ramp(5, 2));
    }
    WriteImage(0, Ramp(5, 2, 9000));
    OpenTable(3);
    HiPic_Header header{};
    std::vector<uint16_t> row = FreshRow();
    // Slot 3 is the dark image when total is 3. Layer 2 is past its two rows, so the read fails
    // and the message names the slot, "3".
    const Outcome got = Captured([&] { return ReadImageRowBySlot(*run_, 3, row.data(), header, 2); });
    EXPECT_EQ(got.result, -7);
    EXPECT_EQ(got.err, " Error reading 3 at 2 (0)\nFile name = 3\n");
}

TEST_F(ImageRowTest, WidthFollowsTheLastSuccessfulRead)
{
    for (EditionId id : kAllEditions) {
        SCOPED_TRACE(GetEdition(id).program);
        Use(id);
        WriteImage(1, Ramp(6, 2));
        WriteImage(2, Ramp(9, 2));
        HipicImage bad = Ramp(4, 2);
        bad.magic[1] = 'N';
        WriteImage(3, bad);
        WriteImage(4, Ramp(12, 1));  // row 1 is past the end
        WriteImage(0, Ramp(6, 2));
        OpenTable(4);
        HiPic_Header header{};
        std::vector<uint16_t> row = FreshRow();
        const struct {
            int n;
            int expected_width;
        } reads[] = {{1, 6}, {2, 9}, {3, 9}, {4, 9}, {1, 6}};
        // Image 3 has a bad magic and image 4 has no row 1, so both fail and the width stays 9
        // from image 2. Image 4's valid width of 12 is never stored, and the final read of image 1
        // brings back 6.
        for (const auto& r : reads) {
            // Return values are ignored here; only the stored width is checked after each read.
            Captured([&] { return Read(r.n, row.data(), header, 1); });
            EXPECT_EQ(run_->width, r.expected_width) << "after image " << r.n;
        }
    }
}

TEST_F(ImageRowTest, CommentTheCallDidNotAllocateIsLeftAlone)
{
    // Failures before the comment is allocated must not release the caller's
    // text; a success replaces it and releases its own.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int layer;
        bool succeeds;
    };
    HipicImage bad_magic = Ramp(4, 2);
    bad_magic.magic[0] = 'X';
    HipicImage bad_width = Ramp(4, 2);
    bad_width.header_width = 6000;
    const Case cases[] = {
        {"short header", std::vector<uint8_t>(10, 'I'), 0, false},
        {"bad magic", scanwriter::EncodeHipic(bad_magic), 0, false},
        {"bad width", scanwriter::EncodeHipic(bad_width), 0, false},
        {"bad layer", scanwriter::EncodeHipic(Ramp(4, 2)), -3, false},
        {"success", scanwriter::EncodeHipic(Ramp(4, 2, 0, "xyz")), 1, true},
    };
    for (const Case& c : cases) {
        for (EditionId id : kAllEditions) {
            SCOPED_TRACE(std::string(c.what) + " / " + GetEdition(id).program);
            Use(id);
            WriteBytes(1, c.bytes);
            WriteImage(0, Ramp(4, 2));
            OpenTable(1);
            // A stack array the reader did not allocate, with contents checked after the read.
            char callers_text[] = "kept";
            HiPic_Header header{};
            header.comment = callers_text;
            std::vector<uint16_t> row = FreshRow();
            const Outcome got = CapturedRead(1, row.data(), header, c.layer);
            // Only the success case returns 0.
            EXPECT_EQ(got.result == 0, c.succeeds);
            EXPECT_STREQ(callers_text, "kept");
            if (c.succeeds) {
                EXPECT_EQ(header.comment, nullptr);
            } else {
                // A failure may clear the pointer or keep the caller's, but nothing else.
                EXPECT_TRUE(header.comment == nullptr || header.comment == callers_text);
            }
        }
    }
}

TEST_F(ImageRowTest, ByNumberBuildsTheNameFromHeadAndNumber)
{
    struct Case {
        int number;
        int wide_names;
        const char* file;
    };
    // wide_names 0 pads to three digits and 1 pads to four; longer numbers are written in full, as
    // 1234 and 12345 show.
    const Case cases[] = {
        {7, 0, "q007.img"},     {7, 1, "q0007.img"},     {999, 0, "q999.img"},
        {1234, 0, "q1234.img"}, {12345, 1, "q12345.img"}, {30010, 1, "q30010.img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Use(EditionId::kLarge);
        run_->catalog.wide_names = c.wide_names;
        // Written through dir_.File directly because Path pads to three digits only. Using the
        // number as the ramp base makes the row identify which file was read.
        ASSERT_TRUE(scanwriter::WriteHipic(dir_.File(c.file), Ramp(3, 2, c.number)));
        std::vector<uint16_t> row = FreshRow();
        HiPic_Header header{};
        const Outcome got = Captured([&] { return ReadImageRowByNumber(*run_, c.number, row.data(), header, 1); });
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(Head(row, 3), RampRow(3, c.number, 1));
    }
}

TEST_F(ImageRowTest, NumberZeroIsTheDarkNameUsedWhole)
{
    Use(EditionId::kLarge);
    // Longer than 11 characters, and with a conversion that must stay text.
    CopyName(run_->dark, dir_.File("dark%03d_after_the_scan.img"));
    // The image is stored under the exact dark name, "%03d" included, so the read succeeds only if
    // that name is used as plain text.
    ASSERT_TRUE(scanwriter::WriteHipic(run_->dark, Ramp(4, 2, 777)));
    std::vector<uint16_t> row = FreshRow();
    HiPic_Header header{};
    const Outcome got = Captured([&] { return ReadImageRowByNumber(*run_, 0, row.data(), header, 1); });
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(Head(row, 4), RampRow(4, 777, 1));
}

TEST_F(ImageRowTest, SinolargeRepairsColumn772)
{
    struct Case {
        const char* what;
        int width;
        uint16_t p771, p772, p773;
        uint16_t expected;  // pixel 772 after the read
    };
    // Pixel 772 becomes the integer mean of pixels 771 and 773 as unsigned values, with a sum
    // wider than 16 bits: (100 + 201) / 2 = 150, (65535 + 1) / 2 = 32768, and (0 + 1) / 2 = 0.
    // Without pixel 773 the pixel keeps its value; with width 772 there is no pixel 772, and the
    // cell keeps its marker.
    const Case cases[] = {
        {"100 and 201", 774, 100, 9999, 201, 150},
        {"widest row", 5001, 100, 0, 201, 150},
        {"both 65535", 774, 65535, 7, 65535, 65535},
        {"sum past 16 bits", 774, 65535, 7, 1, 32768},
        {"above 32767 as unsigned", 774, 40000, 7, 40002, 40001},
        {"mean truncated", 774, 0, 7, 1, 0},
        {"width 773: no right neighbour", 773, 100, 9999, 0, 9999},
        {"width 772: column outside the row", 772, 100, 0, 0, kUntouched},
    };
    for (const Case& c : cases) {
        // Both image 5 and the dark image (number 0) get the repair.
        for (int n : {5, 0}) {
            SCOPED_TRACE(std::string(c.what) + (n == 0 ? " / dark" : " / image 5"));
            Use(EditionId::kLarge);
            HipicImage image = Ramp(c.width, 2);
            const uint16_t column_pixels[] = {c.p771, c.p772, c.p773};
            // Only columns inside the row are set, in row 1 (offset width), so widths 772 and 773
            // skip the missing ones.
            for (int i = 771; i < 774 && i < c.width; ++i) {
                image.pixels[static_cast<size_t>(c.width) + i] = column_pixels[i - 771];
            }
            WriteImage(n, image);
            std::vector<uint16_t> row = FreshRow();
            HiPic_Header header{};
            // Layer 1 is the row holding the set pixels.
            ASSERT_EQ(Captured([&] { return Read(n, row.data(), header, 1); }).result, 0);
            // The expected row is row 1 as written, padded to 774 cells with the marker past a
            // narrower row, with pixel 772 replaced by the case's result.
            std::vector<uint16_t> expected(image.pixels.begin() + c.width, image.pixels.end());
            expected.resize(774, kUntouched);
            expected[772] = c.expected;
            EXPECT_EQ(Head(row, 774), expected);
        }
    }
}

TEST_F(ImageRowTest, OnlySinolargeRepairsColumn772)
{
    // sinostream and sinoblock return pixel 772 as stored: 9999, between 100 and 201.
    for (EditionId id : {EditionId::kStream, EditionId::kBlock}) {
        SCOPED_TRACE(GetEdition(id).program);
        Use(id);
        HipicImage image = Ramp(774, 1);
        image.pixels[771] = 100;
        image.pixels[772] = 9999;
        image.pixels[773] = 201;
        WriteImage(1, image);
        WriteImage(0, image);
        OpenTable(1);
        std::vector<uint16_t> row = FreshRow();
        HiPic_Header header{};
        ASSERT_EQ(Captured([&] { return Read(1, row.data(), header, 0); }).result, 0);
        EXPECT_EQ(Head(row, 774), image.pixels);
    }
}

TEST_F(ImageRowTest, SeriesAndDarkRowsAreAddressedAsEachProgramDoes)
{
    for (EditionId id : kAllEditions) {
        SCOPED_TRACE(GetEdition(id).program);
        Use(id);
        for (int n = 1; n <= 3; ++n) {
            WriteImage(n, Ramp(4, 2, 1000 * n));
        }
        WriteImage(0, Ramp(4, 2, 9000));
        OpenTable(3);
        std::vector<uint16_t> row = FreshRow();
        HiPic_Header header{};
        for (int n = 1; n <= 3; ++n) {
            // ReadSeriesRow takes image numbers 1 to 3; the bases 1000 n and, for the dark row
            // below, 9000 show which file each edition reached.
            ASSERT_EQ(Captured([&] { return ReadSeriesRow(*run_, n, row.data(), header, 1); }).result, 0);
            EXPECT_EQ(Head(row, 4), RampRow(4, 1000 * n, 1)) << "image " << n;
        }
        // ReadDarkRow needs no number; each edition finds the dark image its own way.
        ASSERT_EQ(Captured([&] { return ReadDarkRow(*run_, row.data(), header, 1); }).result, 0);
        EXPECT_EQ(Head(row, 4), RampRow(4, 9000, 1));
    }
}

}  // namespace
