// The file replacer's parts that are the same on every system; the checks, the temporary and
// the rename are in output_file_posix.cpp and output_file_win.cpp.

#include "platform/output_file.h"

#include "platform/exceptions.h"

#include <utility>

TFileReplacement::TFileReplacement(TFileReplacement&& other) noexcept
    : FPath(std::move(other.FPath)), FTarget(std::move(other.FTarget)),
      FTemporary(std::exchange(other.FTemporary, {})) {}

TFileReplacement::~TFileReplacement() {
    Discard();
}

void TFileReplacement::Write(const std::vector<std::uint8_t>& bytes, TFileMode mode) {
    Write([&bytes](TFileRef file) { return WriteAll(file, bytes.data(), bytes.size()); }, mode);
}

void TFileReplacement::Commit() {
    if (FTemporary.empty())
        throw Exception(FPath + ": cannot write: nothing written");
    try {
        // Looked at again: something else may have taken the name meanwhile.
        CheckTarget();
        MoveIntoPlace();
    } catch (...) {
        Discard();
        throw;
    }
    FTemporary.clear();
}

void WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes,
                        TFileMode mode) {
    TFileReplacement replacement(path);
    replacement.Write(bytes, mode);
    replacement.Commit();
}
