// What reaches a terminal: the bytes of files, names and the catalogue
// with their control characters shown, not obeyed.
#include "terminal.h"

#include "front.h"

#include <unistd.h>

// Whether stream goes to a terminal; asked once a stream.
bool to_terminal(std::FILE *stream)
{
    static int answer[3] = {-1, -1, -1};
    int fd = ::fileno(stream);
    if (fd < 0 || fd > 2)
        return false;
    if (answer[fd] < 0)
        answer[fd] = ::isatty(fd) ? 1 : 0;
    return answer[fd] == 1;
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
    while (!bytes.empty()) {
        auto c = static_cast<unsigned char>(bytes[0]);
        size_t n = utf8_sequence(bytes);
        if (c == '\\' && backslashes) {
            out += "\\\\";
        } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || (n == 0 && c >= 0x80 && c < 0xA0)) {
            escape(c);
            n = 1;
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[1]) < 0xA0) {
            escape(c);
            escape(static_cast<unsigned char>(bytes[1]));
        } else {
            if (n == 0)
                n = 1;
            out.append(bytes.data(), n);
        }
        bytes.remove_prefix(n);
    }
}

std::string shown_text(std::FILE *stream, std::string_view text)
{
    if (!to_terminal(stream))
        return std::string(text);
    std::string shown;
    append_escaped(shown, text, true);
    return shown;
}
