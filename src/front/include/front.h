// The program's face: how it writes to the console, asks its yes/no
// questions, ends on a fatal error, and reads its command line.
#pragma once

#include "failure.h"
#include "options.h"
#include "secret.h"
#include "switches.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#define PELVORN_PRINTF(f, a) __attribute__((format(printf, f, a)))

/// The program's own name, fixed rather than taken from argv[0].
inline constexpr const char *program_name = "pelvorn";

/// Appends printf-style formatted text to out; never truncates.
void append_format(std::string &out, const char *fmt, ...) PELVORN_PRINTF(2, 3);

/// Appends printf-style formatted text from a va_list to out.
void append_vformat(std::string &out, const char *fmt, va_list ap) PELVORN_PRINTF(2, 0);

/// Appends v exactly as printf's "%f" writes it in the C locale (six
/// decimals; inf, nan and their signs spelled the same), several times
/// faster than printf's exact decimal conversion.
void append_fixed(std::string &out, double v);

/// Appends v in decimal, as printf's "%i" and "%d" write it.
void append_decimal(std::string &out, long long v);

/// Returns the length of the valid UTF-8 sequence at the start of s, or 0
/// when s does not start with one (overlong forms and surrogates are not
/// valid).
size_t utf8_sequence(std::string_view s);

/// Appends bytes as a JSON string. Valid UTF-8 is written as it stands
/// (quotes, backslashes and control characters escaped); a byte that is not
/// part of valid UTF-8 is written as the escape \udcXX of 0xDC00 plus the
/// byte, as Python's surrogateescape carries such bytes, so the original
/// bytes can be recovered.
void append_json_string(std::string &out, std::string_view bytes);

/// Appends v as a JSON number that reads back to exactly the same double;
/// NaN and the infinities, which JSON has no numbers for, as the strings
/// "NaN", "Infinity" and "-Infinity".
void append_json_number(std::string &out, double v);

/// Builds JSON text and places its own separators: a comma before each
/// member or element after the first, a colon after each key. Strings and
/// numbers are written as append_json_string and append_json_number write
/// them. A writer is used for one line at a time and may hand what it has
/// built to standard output part way (flush), keeping its place.
class json_writer {
  public:
    json_writer &object();
    json_writer &array();
    /// Closes the innermost object or array.
    json_writer &end();
    /// Writes a key: a name of the program's own, plain ASCII, written as
    /// it stands.
    json_writer &key(std::string_view name);
    json_writer &string(std::string_view value);
    json_writer &number(long long value);
    json_writer &real(double value);
    json_writer &boolean(bool value);
    json_writer &null();
    /// The string, or null when there is none.
    json_writer &string_or_null(const std::string *value);
    /// Writes what is built so far to standard output and forgets it.
    void flush();
    /// Ends the line (the outermost value is closed) and writes it.
    void line();

  private:
    json_writer &begin(char open);
    void place();
    std::string out_;
    std::string open_;     // the objects and arrays open, innermost last
    bool first_ = true;    // nothing written yet at this level
    bool after_key_ = false;
};

/// Appends, for each (label, value) pair of items, the label, the value as
/// write(out, value) writes it, and after: the lines of a report, or the
/// members of a JSON object whose keys carry their own separators.
template <class Items, class Write>
void append_labelled(std::string &out, const Items &items, Write write, std::string_view after = {})
{
    for (const auto &[label, value] : items) {
        out += label;
        write(out, value);
        out += after;
    }
}

/// Returns printf-style formatted text.
std::string string_format(const char *fmt, ...) PELVORN_PRINTF(1, 2);

/// Returns n in digits grouped by three with commas: "1,204,311".
std::string grouped_number(long long n);

/// Writes a line end, text (every byte, NULs included) and a line end to
/// stream.
void write_framed(std::FILE *stream, const std::string &text);

/// Writes a line end, text (every byte, NULs included) and a line end to
/// standard output.
void print_text(const std::string &text);

/// Writes text to standard output as it stands.
void write_output(const std::string &text);

/// Writes JSON text to standard output as it stands; to a terminal with
/// control characters escaped, but not its backslashes, JSON's own escapes.
void write_json_output(const std::string &text);

/// Returns text as stream shows it: exactly, to a file or a pipe; to a
/// terminal, with control characters shown as \xNN and a backslash as \\.
std::string shown_text(std::FILE *stream, std::string_view text);

/// Writes a line end, text and a line end to standard output, as it stands
/// even on a terminal: for a text made of shown_text's and of words made to
/// be pasted into a shell (shell_word), which hold no control character, so
/// that what is pasted from a terminal is what was printed.
void print_shown(const std::string &text);

/// Writes a line end, the formatted message and a line end to standard output.
void print_message(const char *fmt, ...) PELVORN_PRINTF(1, 2);

/// Flushes standard output, writes the formatted message framed by line ends
/// to standard error and ends the process with status 1: for a program's
/// own main only.
[[noreturn]] void fatal_error(const char *fmt, ...) PELVORN_PRINTF(1, 2);

/// How a run ends: with its status, or with the failure that ends it.
struct run_end {
    int status = 0;
    fault why; // said on standard error (failure_text); status 1, or its signal
};

/// Ends the process as e says; for main alone. A failure is said after
/// standard output is flushed, and one that carries a held signal ends the
/// process by that signal, as it would have ended without the hold. A
/// status is kept only when standard output takes what was written: lost
/// output is never reported as success.
[[noreturn]] void end_as(const run_end &e);

/// Returns the failure of output that could not be written: "Write error on
/// standard output."
failure write_failure();

/// Shows the question (which ends in "(y/n) "), reads one answer character
/// from standard input after any white space, and returns true for y or Y.
/// End of input answers no. The rest of the answer line stays unread. A
/// question that cannot be shown is not answered: write_failure() is
/// returned. With -y the question is shown and answered yes without
/// reading. Under -j nothing asks it: JSON Lines has no room for a
/// question, which -y answers there unasked.
result<bool> ask_yes_no(const options &opt, const char *question);

/// Asks for a secret on the terminal, without echo, as psql asks for a
/// password: writes prompt to /dev/tty and reads one line into out. Returns
/// false, asking nothing, when standard input is not a terminal, and
/// write_failure() when what standard output holds cannot be written first.
result<bool> read_secret(const std::string &prompt, secret &out);

/// Shows line as the one progress line on standard error (a terminal),
/// in place of the one before.
void show_progress(const std::string &line);

/// Erases the progress line, if one is shown; the fatal path does so before
/// its message.
void clear_progress();

/// Prints the separator line as a message of its own.
void print_separator();

/// Holds line back until something else is written to standard output,
/// which it then precedes as a message of its own; a line held before it
/// is replaced.
void hold_line(const std::string &line);

/// Drops the held line, if it is still held.
void drop_held_line();

/// Returns the usage text as the failure of a run given no arguments.
failure usage_failure();

/// Returns the failure of a command line that is wrong: the formatted
/// message that says what is wrong, then the usage text.
failure usage_mistake(const char *fmt, ...) PELVORN_PRINTF(1, 2);

/// Prints the usage text on standard output, as asked for.
void print_help();

/// Prints the two version banner messages.
void print_version();

/// Holds SIGINT, SIGTERM and SIGHUP while it lives: one that arrives is
/// recorded instead of ending the run, and interrupts a wait or a blocking
/// write, so the run can undo what it was doing before it ends by the
/// signal. The dispositions before are restored when it goes.
class held_signals {
  public:
    held_signals();
    ~held_signals();
    held_signals(const held_signals &) = delete;
    held_signals &operator=(const held_signals &) = delete;
    /// Returns the signal that arrived first, or 0.
    int caught() const;
};

/// Flushes standard output; returns false when what was written did not
/// reach it, or its reader is gone.
bool flush_output();

/// Flushes standard output as flush_output does, with SIGPIPE ignored: a
/// reader that has gone is a failed write (EPIPE), as a full disk is, that
/// the caller can speak of, not the end of the process. After a failure
/// SIGPIPE stays ignored, so what the run then says on standard error is
/// not cut short by the signal.
bool flush_report();

/// Puts /dev/null on each of descriptors 0, 1 and 2 that is closed, opened
/// so that it still behaves as closed (standard input gives no answer,
/// output fails), so that no file or connection the run opens later can
/// take their numbers. Call before anything else is opened.
void guard_standard_descriptors();

/// Fills the option fields and the file list of opt from argv, moving the
/// -p password out of argv into password. Returns what the command line
/// asks for, or what is wrong with it: the message and the usage text, or
/// the invalid-value message.
result<command_line_asks> parse_command_line(options &opt, secret &password, int argc, char **argv);
