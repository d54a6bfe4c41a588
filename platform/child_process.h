#pragma once
// Starting a hidden child process whose output goes to a file, waiting for it, ending it.
// A child never outlives the program: on Windows it joins a job object that ends it with the
// program's last handle, on Linux it gets a parent-death signal.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace zarn {

struct childSpec {
    std::filesystem::path executable;
    std::vector<std::string> args;         // after the executable
    std::filesystem::path workingFolder;
    std::vector<std::string> environment;  // "NAME=value" entries, in order
    std::filesystem::path output;          // standard output and error; emptied first
};

class childProcess {
public:
    virtual ~childProcess() = default;
    // Blocks until the child ends: none for exit code 0, else "exit status N" (or how it died).
    virtual status wait() = 0;
    // Ends the child forcibly if it still runs; a failure is ignored.
    virtual void terminate() = 0;
};

// Starts the child with its window hidden and its standard input from the null device. When the
// output file cannot be created the child's output is discarded and the start goes on.
result<std::unique_ptr<childProcess>> startChild(const childSpec& plan);

// The program's own environment as "NAME=value" entries.
std::vector<std::string> environmentEntries();

}  // namespace zarn
