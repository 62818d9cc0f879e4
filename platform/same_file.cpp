// The clash of a tool's outputs with its inputs and with each other, the same on every system.

#include "platform/same_file.h"

std::optional<TFileClash> FindOutputClash(const std::vector<TNamedFile>& outputs,
                                          const std::vector<TNamedFile>& inputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const TNamedFile& output = outputs[i];
        if (output.Path.empty())
            continue;
        // An input that does not exist is refused as an input; a new output is none of them.
        for (const TNamedFile& input : inputs)
            if (!input.Path.empty() && NameTheSameExistingFile(output.Path, input.Path))
                return TFileClash{output, input, false};
        for (std::size_t j = 0; j < i; ++j)
            if (!outputs[j].Path.empty() && NameTheSameFile(output.Path, outputs[j].Path))
                return TFileClash{output, outputs[j], true};
    }
    return std::nullopt;
}
