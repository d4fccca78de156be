// "%q" in messages: a text between double quotes, with everything that would
// not print plainly written as an escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace mavo::text {

[[nodiscard]] std::string Quote(std::string_view text);

// A name read from the kernel (a loop device's backing file, a mount point)
// as a listing or a message shows it: as it is when every character of it
// prints plainly, quoted otherwise. Whoever named the file or the mount point
// chose those bytes; quoted, none of them can move the terminal's cursor,
// colour it or start a line that looks like one of the tool's own.
[[nodiscard]] std::string ShownName(std::string_view name);

// A text as one word of a command line that the tool prints for the user to
// run: pasted into a shell, it is that one argument again, and on the
// terminal it is as harmless as ShownName makes a name.
//  - As it is when it is not empty and made only of characters no shell
//    treats specially (ASCII letters, digits and _ - . / + , : @ % =, with no
//    = first, and printable non-ASCII characters): /home/zoë/b.chest.
//  - Between single quotes when every character prints plainly, a single
//    quote written '\'' (close, an escaped quote, open again):
//    '/home/ann/my books.chest', '/tmp/ann'\''s.chest'. This form means the
//    same in every POSIX shell.
//  - Otherwise (a control character, one that does not print plainly, bytes
//    that are not UTF-8) in the $'...' form of bash, zsh and ksh: each such
//    byte written as an escape (\n, \t, \x1b, \xe2\x80\xae), a backslash
//    before each ' and \ in it, the rest as it is: $'/tmp/x\nb.chest'. A
//    POSIX sh without that form (dash) reads it otherwise, but no form that
//    sh takes back could keep the control characters off the terminal.
[[nodiscard]] std::string ShellWord(std::string_view text);

}  // namespace mavo::text
