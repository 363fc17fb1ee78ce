// The program's switches, written down once. The parser, the usage text
// after its synopsis, the shell completion and the manual's synopsis and
// options are all made from this table (the last two at build time, by
// make_interface), so a switch added here appears everywhere at once.
#pragma once

#include "options.h"

#include <span>
#include <string>

/// What a command line asks for: a run, or the usage text or version
/// banner alone.
enum class command_line_asks { run, help, version };

/// What a switch does with the arguments after it.
enum class switch_takes {
    flag,      // none: it is given or not
    text,      // one, kept as given
    operation, // one, an operation's name
    password,  // one, moved out of argv once read
    files,     // the rest of the command line
    alone,     // none, and nothing else may be given with it
};

/// What the shell offers to complete a switch's value.
enum class value_completion { nothing, files, operations };

struct switch_spec {
    const char *name = nullptr;          // as typed: "-l"
    const char *long_name = nullptr;     // a second spelling ("--version"), or null
    switch_takes takes = switch_takes::flag;
    const char *value = nullptr;         // the value's name in the usage ("list"), or null
    const char *manual_value = nullptr;  // its name in the manual where that differs
    value_completion completes = value_completion::nothing; // what completes the value
    const char *options::*text = nullptr; // where a text value is kept
    bool options::*flag = nullptr;        // where a flag is kept
    command_line_asks asks = command_line_asks::run; // what a switch alone asks for
    const char *usage = nullptr;   // its lines after the usage's synopsis, line ends
                                   // between them; null where the synopsis names it
    const char *manual = nullptr;  // its entry in the manual's options, in roff;
                                   // null: it shares the entry of the switch after it
};

/// Returns whether s takes the argument after it as its value.
bool takes_value(const switch_spec &s);

/// Returns the switches in the order the usage and the manual give them.
std::span<const switch_spec> program_switches();

/// Returns the switch typed as arg (either spelling), or null.
const switch_spec *find_switch(const char *arg);

/// Returns the operations -o takes, in the order they are named; the
/// first is operation_kind::info and the kinds follow in this order.
std::span<const char *const> operation_names();

/// Returns the name of an operation; empty for none.
const char *operation_name(operation_kind op);

/// Returns the lines of the usage text after its synopsis: one line or
/// more for each switch the synopsis does not name, as -h prints them.
std::string switch_usage_lines();
