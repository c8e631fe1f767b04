#pragma once

#include <QString>

#include <cstdio>

// Lines for whoever watches the program's streams: the developer's single
// lines on standard output, a command's lines on the stream it names. UTF-8,
// flushed at once, so a line is out before a crash or a kill.
namespace console {

void print_line(std::FILE* stream, const QString& line);
inline void print_line(const QString& line) { print_line(stdout, line); }

}  // namespace console
