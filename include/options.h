// What the user asked for: the parsed command line. Filled once, first
// thing, and read-only after; option texts point into argv, which lives as
// long as the run.
#pragma once

#include <cstddef>
#include <string>

/// Overwrites n bytes at p with zeros, in a way no optimiser drops as a dead
/// store: for secrets that must not outlive their use.
inline void wipe_bytes(char *p, size_t n)
{
    volatile char *v = p;
    for (size_t i = 0; i < n; i++)
        v[i] = 0;
}

/// The -p password. It is moved out of argv when the command line is read
/// and wiped as soon as the connection is made; nothing prints it.
struct secret {
    std::string text;
    bool given = false;
    /// Overwrites the text and gives its memory back.
    void wipe()
    {
        wipe_bytes(text.data(), text.size());
        std::string().swap(text);
    }
};

struct options {
    const char *operation = nullptr; // -o: info, check or create
    const char *database = nullptr;  // -D
    const char *server = nullptr;    // -s
    const char *user = nullptr;      // -u
    secret password;                 // -p
    const char *list = nullptr;      // -l: a file of set names, one a line; "-" standard input
    bool json = false;               // -j: JSON Lines instead of the text reports
    bool answer_yes = false;         // -y: every question is answered yes, none is read
    bool by_meaning = false;         // -m: coordinate systems compared by meaning, through PROJ
    bool files_given = false;        // -f
    char **files = nullptr;          // the set names: after the first "-f" in argv
    int file_count = 0;              // how many there are
};
