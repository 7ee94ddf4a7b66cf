// A failure of the strict JSON reader or of decoding a record from it: the message, where reading
// stopped, and the member path of the failing value. Its category tells a syntax fault (the text is
// not one well-formed JSON document) from a data fault (well-formed, but it does not fit the record).
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace morvel::json {

struct Error {
    enum class Category { Syntax, Eof, Data };

    Category category = Category::Syntax;
    std::string message;       // "missing field `id`", "trailing comma", ...
    std::size_t line = 1;      // from 1
    std::size_t column = 0;    // bytes read on the current line up to where reading stopped
    std::string path;          // "endpoints[0].models[1]"; empty at the top level

    bool is_data() const { return category == Category::Data; }
    // "{message} at line {line} column {column}"
    std::string text() const;
    // "{path}: {text}" when the fault lies below the top level, else text()
    std::string text_with_path() const;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace morvel::json
