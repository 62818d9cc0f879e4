#pragma once
// Whether two names are one file: the same device and inode (on Windows the same volume and file
// index), links followed. Every tool asks this one check before it writes an output, so that
// no output ever overwrites one of its inputs or another of its outputs, through any name.

#include <optional>
#include <string>
#include <vector>

// The file a path names once its symbolic links are followed; a dangling link gives the name
// it points at (where a new file would be made). Where links loop, the last link reached.
std::string FollowLinks(const std::string& path);

// True when the path (its links followed) names something that exists and is not a regular
// file: a directory, a device, a FIFO.
bool ExistsAndIsNoRegularFile(const std::string& path);

// True when both paths name existing files, their links followed, and these are one.
bool NameTheSameExistingFile(const std::string& a, const std::string& b);

// True when both paths, their links followed, name one file: for two existing files the same
// file; where either does not exist yet, the same name once the folders are resolved.
bool NameTheSameFile(const std::string& a, const std::string& b);

// A file a tool names, with the name the user gave it by ("--log", "the release").
struct TNamedFile {
    std::string Role;
    std::string Path;
};

// An output that is an input, or that another output names as well.
struct TFileClash {
    TNamedFile Output;
    TNamedFile Other;
    bool OtherIsOutput = false;
};

// The first output that names one of the inputs (an existing file, through any name) or an
// earlier output; nothing when every output is a file of its own. Empty paths are skipped.
std::optional<TFileClash> FindOutputClash(const std::vector<TNamedFile>& outputs,
                                          const std::vector<TNamedFile>& inputs);
