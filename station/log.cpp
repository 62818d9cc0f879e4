#include "station/log.h"

#include "platform/cmdline.h"

std::string LogField(const std::string& text) {
    std::string field = text;
    for (char& c : field)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return field;
}

void CheckStationFiles(const TStationFiles& files) {
    // A log that does not exist yet is made at its first line; a missing folder says so then.
    if (!files.Log.empty() && ExistsAndIsNoRegularFile(files.Log))
        throw EUsageError("--log " + files.Log + " is not a regular file");
    std::vector<TNamedFile> outputs = {{"--log", files.Log}};
    for (const std::string& trace : files.Traces)
        outputs.push_back({"--trace", trace});
    std::vector<TNamedFile> inputs = {{"the release", files.Release}};
    if (files.Image)
        inputs.push_back({"the image", *files.Image});
    RefuseOutputsThatAreInputs(outputs, inputs);
}
