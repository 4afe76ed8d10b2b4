// The program and its streams: what the run was started with, and the
// output, the message and the error streams it writes.
//
// One of the operating-system services the rest of the program relies on,
// a header each: this one, files.h, threads.h and mapping.h. `dos` names
// the disk operating system beneath the program, whichever it is: Linux,
// Windows or MS-DOS. Each system implements the services in a folder of
// its own (linux/, windows/, msdos/), chosen by the build, in files named
// as the headers (here output.cpp); what several systems share stands
// beside the headers, in files named for those that share it (here
// linux_and_windows.cpp). No other folder of the program includes a
// system's header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace duoscan::dos {

// The word glued to the version text in the usage screen, such as "-posix".
std::string_view build_tag();

// What follows the last line of the usage screen: a line end where the
// shell's prompt would stick to the line (POSIX), nothing where the command
// interpreter starts its prompt on a line of its own (MS-DOS, Windows).
std::string_view usage_screen_end();

// The path the program was started under, or empty when there is none.
std::string_view program_path(int argc, char** argv);

// The raw command tail, everything typed after the program name, leading
// blank included, where the platform hands one over (MS-DOS, Windows);
// nothing where the shell has split the words already (POSIX: then argv is
// the source).
std::optional<std::string> command_tail();

// Gets the standard streams ready for the run: raw bytes from standard input,
// and a vanished reader of standard output must not end the process.
void prepare_streams();

// Standard output, the message stream, in text mode: where the platform ends
// lines with CR LF, each "\n" leaves as CR LF. Output is buffered, and
// leaves in writes of whole lines (a line longer than the buffer in
// pieces), so that a run that is killed, or another that appends to the
// same file, cuts no line. A signal that ends the run (POSIX: SIGHUP,
// SIGINT, SIGTERM) first writes out the whole lines buffered, as far as
// the output takes them without waiting. Output that would block waits. A
// block that could not be written is dropped, and the next one is tried,
// unless the reader went away: then the rest is.
void write_output(std::string_view text);

// Why some of standard output was lost: the system's reason for the first
// write that failed. Empty while all of it went out, and where only its
// reader went away (a pipe closed early), which is the reader's choice,
// not a failure. The text stays until the next call.
std::string_view output_failure();

// Writes the text to the error stream, in text mode, each line whole at
// its end. A failure there is ignored: no channel is left to tell it.
void write_error_stream(std::string_view text);

// Writes a name, an input's or an argument as typed, to the message stream
// so that it reads as one name on one line. POSIX names may hold any byte:
// there each control byte (0 to 31, and 127) is written as \xHH in lower
// case hexadecimal, and a backslash as \\, so that no name can pass for
// another, nor break a line or drive the terminal; bytes from 128 up stay
// as stored. MS-DOS and Windows names hold no control bytes and are written
// as they are.
void write_name(std::string_view name);

// The name as write_name writes it, for a name that is printed more than
// once or on the error stream: the program's own.
std::string name_as_written(std::string_view name);

// Ends one message: a console shows it now, a file or a pipe gets output in
// blocks.
void end_message();

// Writes out whatever output is buffered.
void flush_output();

// Flushes standard output and ends the process with this status.
[[noreturn]] void end_run(int status);

}  // namespace duoscan::dos
