// The command-line parser. The input is split at NUL bytes into arguments.
#include "fuzz_support.h"

#include "front.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> words{"pelvorn"};
    std::string current;
    for (size_t i = 0; i < size && words.size() < 64; i++) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty() || size == 0)
        words.push_back(current);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    const std::vector<std::string> given = words;
    options st;
    secret password;
    result<command_line_asks> asks = parse_command_line(st, password, static_cast<int>(words.size()), argv.data());
    // Only -V, --version, -h or --help alone asks for no run.
    const switch_spec *first = words.size() == 2 ? find_switch(words[1].c_str()) : nullptr;
    bool alone = first && first->takes == switch_takes::alone;
    if (!asks) {
        require(!asks.error().message.empty(), "a mistake is said");
        return 0;
    }
    require((*asks != command_line_asks::run) == alone, "help and version alone");
    if (alone)
        return 0;
    // With a list file, -f may be left out.
    require(st.operation != operation_kind::none && (st.files_given || st.list), "-o and -f or -l present");
    if (st.operation == operation_kind::info)
        require(!st.database && !st.server && !st.user && !password.given,
                "info takes no database");
    else
        require(st.database != nullptr, "a database for check and create");
    require(st.user != nullptr || !password.given, "a password only with its user");
    if (!st.files_given)
        return 0;
    require(st.files > argv.data() && st.files + st.file_count == argv.data() + words.size(),
            "the file list ends the arguments");
    // The parse clears a password's bytes in argv, and a password may be
    // the "-f" the file list follows: compare with the words as given.
    require(given[static_cast<size_t>(st.files - argv.data()) - 1] == "-f",
            "the file list follows a -f");
    return 0;
}
