/*
 * Starts one records-writer process per prefix, all on the same target and spool directory, before
 * waiting on any of them, so they run at the same time. Each is then waited on for up to 90 s in
 * turn, and the combined standard output and error of each is returned in prefix order.
 */
#include "tests/records/records_rows.h"

#include "tests/cli/cli_process.h"

#include <QProcess>

#include <memory>

std::vector<std::string> RunWriters(const std::string& target, const std::string& spoolDir,
                                    const std::vector<std::string>& prefixes, int count,
                                    int pauseMs) {
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const std::string& prefix : prefixes)
        writers.push_back(StartProcess(DV_RECORDS_WRITER, {target, spoolDir, std::to_string(count),
                                                           prefix, std::to_string(pauseMs)}));
    std::vector<std::string> outputs;
    for (const auto& writer : writers) {
        const TProcessResult result = Finish(*writer, std::chrono::seconds(90));
        outputs.push_back(result.Out + result.Err);
    }
    return outputs;
}
