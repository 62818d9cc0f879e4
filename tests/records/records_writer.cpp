// A station's worth of records in a process of its own, for the tests that run several at
// once: daltoven-records-writer TARGET SPOOLDIR COUNT PREFIX [PAUSE_MS [STATEMENT_MS]].
// Writes COUNT rows (record ids PREFIX-1...), one every PAUSE_MS, printing how each was kept;
// then offers what waits to the server for up to 30 s and prints "waiting N".
#include "records/store.h"
#include "records/writer.h"
#include "tests/records/records_rows.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fputs("usage: TARGET SPOOLDIR COUNT PREFIX [PAUSE_MS [STATEMENT_MS]]\n", stderr);
        return 2;
    }
    const std::string prefix = argv[4];
    const int count = std::stoi(argv[3]);
    const int pause = argc > 5 ? std::stoi(argv[5]) : 0;
    TRecordWait wait;
    if (argc > 6)
        wait.Statement = std::chrono::milliseconds(std::stoi(argv[6]));
    try {
        TRecordWriter writer(argv[1], argv[2], wait);
        for (int i = 1; i <= count; ++i) {
            const TRecordKept kept = writer.Write(TestRow(prefix, i));
            std::printf("%d %s%s\n", i, kept == TRecordKept::Committed ? "committed" : "spooled: ",
                        kept == TRecordKept::Committed ? "" : writer.Problem().c_str());
            std::fflush(stdout);
            QThread::msleep(static_cast<unsigned long>(pause));
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (writer.Deliver() > 0 && std::chrono::steady_clock::now() < end)
            QThread::msleep(200);
        std::printf("waiting %zu\n", writer.Waiting());
    } catch (const ERecordStore& e) {
        std::printf("lost: %s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}
