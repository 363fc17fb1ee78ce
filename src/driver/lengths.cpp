// The sizes come with the first bytes of each file (see the reading
// module), so the check costs a run no read of its own.
#include "lengths.h"

#include "front.h"

#include <algorithm>
#include <cstdint>

std::vector<length_note> length_notes(const file_read *files, const shape_header &main, const shape_header &index)
{
    std::vector<length_note> notes;
    for (int f : {file_shp, file_shx, file_dbf}) {
        const file_bytes &b = files[f].bytes;
        if (b.file_size < 0)
            continue;
        length_note n{f, b.file_size, 0};
        if (f == file_dbf) {
            uint64_t table = dbf_table_size(b.view());
            n.declared = static_cast<int64_t>(std::min<uint64_t>(table, INT64_MAX));
            // The end-of-file mark is a byte of the file that no header
            // counts; unread, it is taken to be there.
            if (static_cast<uint64_t>(b.file_size) == table + 1 && (b.end_byte == dbf_end_of_file || b.end_byte < 0))
                continue;
        } else {
            // A file shorter than its own 100-byte header gives no length
            // to go by (what it lacks reads as zero): the header is what it
            // falls short of, at least.
            n.declared = shape_file_size(f == file_shp ? main : index);
            if (n.size < static_cast<int64_t>(shape_header_size))
                n.declared = std::max(n.declared, static_cast<int64_t>(shape_header_size));
        }
        if (n.size != n.declared)
            notes.push_back(n);
    }
    return notes;
}

std::string length_words(const file_read *files, const length_note &n)
{
    const char *path = files[n.file].path.c_str();
    auto size = static_cast<long long>(n.size), declared = static_cast<long long>(n.declared);
    if (cut_short(n))
        return string_format("%s is cut short: %lld bytes of the %lld its header gives", path, size, declared);
    return string_format("%s is longer than its header gives: %lld bytes, not %lld", path, size, declared);
}

void append_length_text(std::string &out, const file_read *files, const std::vector<length_note> &notes)
{
    for (const length_note &n : notes) {
        out += cut_short(n) ? "\nWARNING: " : "\nNote: ";
        out += length_words(files, n);
        out += ".\n";
    }
}

void append_length_json(json_writer &w, const std::vector<length_note> &notes)
{
    static const char *const keys[] = {"shp", "shx", "dbf"};
    w.array();
    for (const length_note &n : notes) {
        w.object();
        w.key("file").string(keys[n.file]);
        w.key("size").number(n.size);
        w.key("header_size").number(n.declared);
        w.key("cut_short").boolean(cut_short(n));
        w.end();
    }
    w.end();
}
