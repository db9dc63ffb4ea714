// Opening and closing the program's files. Every file opened here is
// registered, so that a run that ends early still flushes and closes its
// result files, and a write error (full disk) is a fatal error naming the file.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Opens a file; the name buffer may be rewritten by the prompt (a read mode
// that fails asks once for the full path name). Ends the run on failure.
FILE* OpenFile(std::string& name, const char* mode);
FILE* OpenFile(const char* name, const char* mode);

// Plain open without a prompt: nullptr when the file cannot be opened.
// The file is registered like the others.
FILE* OpenFilePlain(const char* name, const char* mode);

// Flushes and closes a registered (or any) file and sets the handle to
// nullptr. A write error ends the run with "error writing file <name>".
void CloseFile(FILE*& f);

// Flushes a file; a write error is fatal as in CloseFile.
void FlushFile(FILE* f);

// Closes every registered file. With check set, write errors are fatal;
// main() calls it once with check set on success and once without on failure.
void CloseAllFiles(bool check);

// The names of the files opened for writing so far in the run, in the order
// they were first opened (each once, closed files included).
const std::vector<std::string>& FilesWritten();

// The name a registered file was opened with ("" when unknown).
std::string FileName(FILE* f);

// Longest file name accepted anywhere.
constexpr size_t MAX_FILENAME = 255;

// True when standard input is a terminal: keyboard waits happen only then.
bool InputIsTerminal();

// Waits for one character from the keyboard, only when standard input is a
// terminal; otherwise returns at once.
void WaitForKey();
