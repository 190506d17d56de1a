// The query text:
//
//   query      := '[FILENAME]' '==' names [ '&&' '(' [ or ] ')' ]
//   names      := quoted | '{' quoted { ',' quoted } '}'
//   or         := and { '||' and }
//   and        := unary { '&&' unary }
//   unary      := '!' unary | '(' or ')' | comparison
//   comparison := '[FILENAME]' | '[PATH]' textOp text  |  numberField op integer
//   textOp     := '==' | '!=' (glob match, text: quoted or names)  |  '<' '<=' '>' '>=' (bytes)
//   numberField:= '[SIZE]' | '[INODE]' | '[CTIME]' | '[ATIME]' | '[MTIME]'
//   quoted     := '"' { character | '\"' | '\\' } '"'    (any other backslash is itself)
//   integer    := [ '-' ] digit { digit }
//
// Blanks may stand between any two tokens. Empty parentheses after '&&' mean no filter. [PATH]
// is the record's directory, ending with "/"; [CTIME] is its create time.
//
// Only '(' and '!' nest, in the parser and in the compiled filter alike; a run of terms joined
// by '&&' or '||' is flat however long it is. A term inside more than kMaxNesting of them, the
// clause's own parentheses included, is refused, so no text can exhaust the stack.
#pragma once

#include "query/CharacterDecoder.h"
#include "query/CompiledQuery.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace fsscan {

struct ParseError {
    size_t position = 0; // in characters of the query text, from 0
    std::string expected;
};

constexpr int kMaxNesting = 200;

// False with `error` set when the text does not parse; `query` is then unspecified.
bool parseQuery(std::wstring_view text, const CharacterDecoder& decoder, CompiledQuery& query,
                ParseError& error);

} // namespace fsscan
