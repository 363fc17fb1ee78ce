// What each database behind the runtime provides. Every call leaves its
// outcome in the shared outcome record; the front of the runtime checks
// names and session state before it calls a backend.
#pragma once

#include "sqlrt.h"

#include <memory>

namespace sqlrt {

struct outcome {
    int status = 0;
    std::vector<diagnostic> entries;
};

/// Sets the outcome to success.
void succeed();

/// Sets the outcome to a failure with one entry; message is cut to fit.
void fail(int code, const std::string &sql_state, const std::string &message);

/// Adds one more entry to a failure already set.
void add_entry(int code, const std::string &sql_state, const std::string &message);

/// Sets the outcome to no further row.
void no_rows();

class backend {
  public:
    virtual ~backend() = default;
    virtual void disconnect() = 0;
    virtual void prepare(const std::string &text) = 0;
    virtual void open_cursor() = 0;
    virtual void fetch(std::vector<host_value> &into) = 0;
    virtual void close_cursor() = 0;
    virtual void free_statement() = 0;
    virtual void select_integer(const std::string &text, int32_t &value, bool &null) = 0;
    virtual void execute_immediate(const std::string &text) = 0;
};

/// Each returns a connected backend, or null with the failure set.
std::unique_ptr<backend> connect_sqlite(const target &t, const credentials *c);
std::unique_ptr<backend> connect_postgres(const target &t, const credentials *c);

/// Stores text into a host text value: cut at its first NUL and to size - 1.
void store_text(host_value &v, const char *text, size_t length);

/// Parses a whole decimal integer that fits 32 bits; false otherwise.
bool parse_int32(const char *text, int32_t &out);

/// Parses a whole floating-point number (inf and nan included); false
/// otherwise.
bool parse_double(const char *text, double &out);

/// Fails the fetch for a value of column that cannot become its host type.
void fail_conversion(size_t column, const char *what);

/// Fails the fetch of a row of columns values into expected host values.
void fail_column_count(int columns, size_t expected);

} // namespace sqlrt
