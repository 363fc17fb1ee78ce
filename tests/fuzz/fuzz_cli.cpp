// The command-line parser. The input is split at NUL bytes into arguments.
#include "fuzz_support.h"

#include "front.h"

#include <cstring>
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

    run_state st;
    try {
        parse_command_line(st, static_cast<int>(words.size()), argv.data());
    } catch (const run_ended &e) {
        // Only -V alone ends a parse with status 0.
        require(e.status == 1 || (words.size() == 2 && words[1] == "-V"), "exit status");
        return 0;
    }
    require(st.operation != nullptr && st.files_given, "-o and -f present");
    std::string op = st.operation;
    require(op == "info" || op == "check" || op == "create", "known operation");
    if (op == "info")
        require(!st.database && !st.server && !st.user && !st.password.given,
                "info takes no database");
    else
        require(st.database != nullptr, "a database for check and create");
    require((st.user == nullptr) == !st.password.given, "user and password together");
    require(st.files > argv.data() && st.files + st.file_count == argv.data() + words.size(),
            "the file list ends the arguments");
    require(std::strcmp(st.files[-1], "-f") == 0, "the file list follows a -f");
    return 0;
}
