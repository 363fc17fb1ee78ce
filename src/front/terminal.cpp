// What reaches a terminal: the bytes of files, names and the catalogue
// with their control characters shown, not obeyed.
#include "terminal.h"

#include "front.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>

// The length of the start of bytes that a terminal is handed as it stands:
// up to the first control character (with backslashes, or backslash) that
// append_escaped shows otherwise.
static size_t plain_length(std::string_view bytes, bool backslashes)
{
    // Every text written is measured, and nearly all of it is printable
    // ASCII: sixteen bytes are looked at together until a block holds one
    // byte that may not be (a control, DEL, a backslash, a byte of UTF-8).
    // As signed bytes, those of UTF-8 are below the printable ones, and
    // one compare each way takes them in with the controls. Without
    // backslashes, a backslash is looked for as DEL, which is one anyway.
    using block = signed char __attribute__((vector_size(16)));
    const auto slash = static_cast<signed char>(backslashes ? '\\' : 0x7F);
    auto plain = [&](size_t from) {
        block b;
        std::memcpy(&b, bytes.data() + from, sizeof b);
        return ((b > 0x1F) & (b < 0x7F) & ~(b == slash)) | (b == '\n') | (b == '\t');
    };
    auto all_plain = [](block p) {
        uint64_t halves[2];
        std::memcpy(halves, &p, sizeof halves);
        return (halves[0] & halves[1]) == ~uint64_t{0};
    };
    // Four blocks a test, then one.
    size_t at = 0;
    for (; bytes.size() - at >= 4 * sizeof(block); at += 4 * sizeof(block))
        if (!all_plain(plain(at) & plain(at + 16) & plain(at + 32) & plain(at + 48)))
            break;
    for (; bytes.size() - at >= sizeof(block); at += sizeof(block))
        if (!all_plain(plain(at)))
            break;
    while (at < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[at]);
        if (c < 0x80) {
            if ((c == '\\' && backslashes) || (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
                return at;
            at++;
            continue;
        }
        size_t n = utf8_sequence(bytes.substr(at));
        if ((n == 0 && c < 0xA0) || (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0))
            return at;
        at += n == 0 ? 1 : n;
    }
    return at;
}

// Only a text that holds such a byte asks the system, so the many lines
// that hold none cost no call, whatever the stream.
bool shown_otherwise(std::FILE *stream, std::string_view bytes, bool backslashes)
{
    if (plain_length(bytes, backslashes) == bytes.size())
        return false;
    int fd = ::fileno(stream);
    return fd >= 0 && fd <= 2 && ::isatty(fd);
}

// Appends bytes with the terminal's control characters shown as \xNN:
// C0 controls but line end and tab, DEL, and C1 controls, whether raw or as
// UTF-8. The program's own texts hold none, so only what came from files,
// names and the catalogue is ever escaped. With backslashes, a backslash
// shows as \\: a file named with the four characters \x1b then never looks
// like one whose name holds ESC. JSON escapes its backslashes itself.
void append_escaped(std::string &out, std::string_view bytes, bool backslashes)
{
    static const char hex[] = "0123456789abcdef";
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (;;) {
        size_t plain = plain_length(bytes, backslashes);
        out.append(bytes.data(), plain);
        bytes.remove_prefix(plain);
        if (bytes.empty())
            return;
        // What ended the plain bytes: a backslash, a C1 control as UTF-8,
        // or a control byte of its own.
        auto c = static_cast<unsigned char>(bytes[0]);
        size_t n = 1;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == 0xC2 && utf8_sequence(bytes) == 2) {
            escape(c);
            escape(static_cast<unsigned char>(bytes[1]));
            n = 2;
        } else {
            escape(c);
        }
        bytes.remove_prefix(n);
    }
}

std::string shown_text(std::FILE *stream, std::string_view text)
{
    if (!shown_otherwise(stream, text, true))
        return std::string(text);
    std::string shown;
    append_escaped(shown, text, true);
    return shown;
}
