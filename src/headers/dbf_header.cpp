// Attribute table (.dbf) header, little-endian throughout:
//
//   offset      size  field
//        0         1  file code (version byte)
//        1         3  year, month, day of last update, as stored
//        4         4  number of records
//        8         2  header length in bytes (signed when read)
//       10         2  record length in bytes
//       12        20  unused, skipped
//       32   32 x n  field descriptors
//   32+32n         1  terminator, 0x0D
//
// The field count comes from the header length alone and the file is never
// positioned by it; the terminator byte is the only thing validated.
#include "headers.h"

#include "front.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>

static constexpr size_t unused_after_lengths = 20;
static constexpr size_t descriptor_size = 32;
static constexpr size_t name_size = 11; // descriptor offset 0, NUL padded
static constexpr size_t type_offset = 11;
static constexpr size_t length_offset = 16;
static constexpr size_t decimals_offset = 17;
static constexpr int terminator = 0x0D;

static int read_byte(byte_source &f)
{
    unsigned char b;
    take_bytes(f, &b, 1);
    return b;
}

template <typename T> static bool allocate(std::vector<T> &v, size_t n)
{
    try {
        v.resize(n);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The messages name no file: the caller names it, on a line of its own.
static failure header_failure(const char *message)
{
    return failure{failure_kind::input, message, {}, {}, false};
}

// Truncating division: lengths 1..32 give -1 and lengths from 32768 on
// read as negative, both of which end the run.
static int32_t field_count_for(int16_t header_length)
{
    return (header_length - 1) / 32 - 1;
}

static constexpr size_t header_length_offset = 8;
static constexpr size_t descriptors_offset = 32;

size_t dbf_header_extent(std::span<const unsigned char> first)
{
    byte_source s{first, header_length_offset};
    int32_t n = field_count_for(read_le16(s, host_is_little_endian()));
    if (n < 0)
        return header_length_offset + 4;
    return descriptors_offset + descriptor_size * static_cast<size_t>(n) + 1;
}

uint64_t dbf_table_size(std::span<const unsigned char> first)
{
    // All three counts are unsigned in the format, whatever the report
    // prints of them: what matters here is the bytes they make.
    static constexpr size_t record_count_offset = 4;
    bool host_le = host_is_little_endian();
    byte_source s{first, record_count_offset};
    auto records = static_cast<uint32_t>(read_le32(s, host_le));
    auto header = static_cast<uint16_t>(read_le16(s, host_le));
    auto record = static_cast<uint16_t>(read_le16(s, host_le));
    return uint64_t{header} + uint64_t{records} * uint64_t{record};
}

result<dbf_header> read_dbf_header(byte_source &f, bool host_le)
{
    dbf_header h;
    h.file_code = read_byte(f);
    h.year = read_byte(f);
    h.month = read_byte(f);
    h.day = read_byte(f);
    h.record_count = read_le32(f, host_le);
    h.header_length = read_le16(f, host_le);
    h.record_length = read_le16(f, host_le);
    h.field_count = field_count_for(h.header_length);
    skip_bytes(f, unused_after_lengths);

    if (h.field_count < 0)
        return header_failure("Memory allocation for fnam array failed.");
    auto n = static_cast<size_t>(h.field_count);
    if (!allocate(h.fnam, n))
        return header_failure("Memory allocation for fnam array failed.");
    if (!allocate(h.ftyp, n))
        return header_failure("Memory allocation for ftyp array failed.");
    if (!allocate(h.flen, n))
        return header_failure("Memory allocation for flen array failed.");
    if (!allocate(h.fdec, n))
        return header_failure("Memory allocation for fdec array failed.");

    for (size_t i = 0; i < n; i++) {
        unsigned char d[descriptor_size];
        take_bytes(f, d, sizeof d);
        const char *name = reinterpret_cast<const char *>(d);
        h.fnam[i].assign(name, strnlen(name, name_size));
        h.ftyp[i] = static_cast<char>(d[type_offset]);
        h.flen[i] = d[length_offset];
        h.fdec[i] = d[decimals_offset];
    }

    unsigned char end;
    if (take_up_to(f, &end, 1) != 1 || end != terminator)
        return header_failure("Out of synch error reading .dbf header.");
    return h;
}

std::string format_dbf_header(const dbf_header &h)
{
    std::string text;
    append_dbf_report(text, h);
    return text;
}

void append_dbf_report(std::string &out, const dbf_header &h)
{
    const std::pair<const char *, long long> lines[] = {
        {"File code                  = ", h.file_code},
        {"Year                       = ", h.year},
        {"Month                      = ", h.month},
        {"Day                        = ", h.day},
        {"Number of records          = ", h.record_count},
        {"Number of bytes in header  = ", h.header_length},
        {"Number of bytes in record  = ", h.record_length},
        {"Number of fields           = ", h.field_count},
    };
    append_labelled(out, lines, append_decimal, "\n");
    out += "\n Field            fnam    ftyp    flen    fdec\n\n";
    for (size_t i = 0; i < h.fnam.size(); i++)
        append_field_line(out, static_cast<int>(i + 1), h.fnam[i], h.ftyp[i], h.flen[i], h.fdec[i]);
}

static std::string_view decimal(char (&buf)[16], int32_t v)
{
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return {buf, static_cast<size_t>(end - buf)};
}

// Writes v's digits so that they end just before end.
static void put_digits_before(char *end, uint32_t v)
{
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
}

// The line printf writes for " %5i %15s %7c %7i %7d\n". A table has up to
// 1022 fields and a run may report a million tables, so a line whose pieces
// fit their columns (every line a table can hold) is written in place;
// otherwise each piece is right-aligned in its width after one blank, a
// wider piece widening the line.
void append_field_line(std::string &text, int index, const std::string &name, char type,
                       int32_t length, int32_t decimals)
{
    auto fits = [](int32_t v, int32_t below) { return v >= 0 && v < below; };
    if (fits(index, 100000) && name.size() <= 15 && fits(length, 10000000) && fits(decimals, 10000000)) {
        size_t at = text.size();
        text.append(47, ' ');
        char *line = text.data() + at;
        put_digits_before(line + 6, static_cast<uint32_t>(index));
        std::memcpy(line + 22 - name.size(), name.data(), name.size());
        line[29] = type;
        put_digits_before(line + 38, static_cast<uint32_t>(length));
        put_digits_before(line + 46, static_cast<uint32_t>(decimals));
        line[46] = '\n';
        return;
    }
    char index_buf[16], length_buf[16], decimals_buf[16];
    const std::pair<std::string_view, size_t> pieces[] = {
        {decimal(index_buf, index), 5},
        {name, 15},
        {std::string_view(&type, 1), 7},
        {decimal(length_buf, length), 7},
        {decimal(decimals_buf, decimals), 7},
    };
    size_t size = 1;
    for (const auto &[piece, width] : pieces)
        size += 1 + std::max(piece.size(), width);
    size_t at = text.size();
    text.resize(at + size, ' ');
    for (const auto &[piece, width] : pieces) {
        at += 1 + std::max(piece.size(), width) - piece.size();
        std::memcpy(text.data() + at, piece.data(), piece.size());
        at += piece.size();
    }
    text[at] = '\n';
}
