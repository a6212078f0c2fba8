#pragma once
// Whole-file byte input and output for the tools, standard streams included.

#include <string>

namespace SkribTools {

/// Switches stdin and stdout to binary mode (no line-ending translation).
void SetBinaryStdio();

/// Reads all of `path` ("-": standard input) into `bytes`; false when it cannot be read.
bool ReadAllBytes(const std::string& path, std::string& bytes);

/// Writes `bytes` to `path` ("-": standard output); false when not all were written.
bool WriteAllBytes(const std::string& path, const std::string& bytes);

}  // namespace SkribTools
