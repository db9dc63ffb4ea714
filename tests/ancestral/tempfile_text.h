// What a function wrote into a temporary file, as text.
#pragma once
#include <cstdio>
#include <string>

// Runs write(f) on a fresh temporary file and returns the file's text.
template <class W>
std::string WrittenText(W write) {
  FILE* f = tmpfile();
  if (f == nullptr) return "";
  write(f);
  rewind(f);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}
