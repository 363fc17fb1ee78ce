// What went wrong, as a value: a layer that fails returns one, and its
// caller decides whether to pass it up, record it and go on (-k), or end
// the run, which only the run's top does.
#pragma once

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

enum class failure_kind {
    input, // a set, an archive, a member or a folder that cannot be read: -k goes on without it
    run,   // anything else: the run ends
};

struct failure {
    failure_kind kind = failure_kind::run;
    std::string message; // the program's message, exactly as its list of messages has it
    std::string file;    // the file it is about; empty for none
    std::string reason;  // the system's words for an error other than a missing file; empty for none
    bool named = false;  // the message names file itself
    std::vector<std::string> tried{}; // a file found under no name: "NAME (REASON)" for each name looked for
    int signal = 0;      // a held signal that arrived: the run ends by it, after the message
};

/// Returns a failure about a file that cannot be read (kind input).
inline failure input_failure(std::string message, std::string file, std::string reason = {}, bool named = true)
{
    return {failure_kind::input, std::move(message), std::move(file), std::move(reason), named};
}

/// Returns the failure of a file that cannot be opened or read, error being
/// the system's errno: "File open failed for file NAME.", with the reason
/// on a line of its own for anything but a file that does not exist.
inline failure file_open_failure(const std::string &path, int error)
{
    std::string reason;
    if (error == ESPIPE)
        reason = "not a file: a pipe or socket";
    else if (error != ENOENT)
        reason = std::strerror(error);
    return input_failure("File open failed for file " + path + ".", path, reason);
}

/// Returns the failure's text as the run prints it: the message, and where
/// the message does not name the file, or the cause was an error of the
/// system other than a missing file, the line "File: NAME." or
/// "File: NAME (REASON)."; for a file looked for under several names, a
/// line "File: NAME (REASON)." for each.
inline std::string failure_text(const failure &f)
{
    std::string text = f.message;
    if (!f.tried.empty()) {
        for (const std::string &name : f.tried)
            text += "\nFile: " + name + ".";
        return text;
    }
    if (f.file.empty() || (f.named && f.reason.empty()))
        return text;
    text += "\nFile: " + f.file;
    if (!f.reason.empty())
        text += " (" + f.reason + ")";
    return text + ".";
}

/// A value, or what kept it from being had.
template <class T> class [[nodiscard]] result {
  public:
    result(T value) : v_(std::move(value)) {}
    result(failure f) : v_(std::move(f)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(v_); }
    T &operator*() { return value(); }
    T *operator->() { return &value(); }
    failure &error() { return std::get<1>(v_); }

  private:
    std::variant<T, failure> v_;
};

/// What a function that returns nothing else returns: nothing, or what went
/// wrong.
using fault = std::optional<failure>;
