#pragma once
// What the station window remembers from one session to the next: the bench's ports, the
// record log, the trace folder and the boot method. The command line's options win over them.

#include <QString>
#include <QStringList>

struct TSavedChoices {
    QStringList Ports;
    QString Log;
    QString TraceDir;
    bool Boot = false;
};

TSavedChoices LoadSavedChoices();
void SaveChoices(const TSavedChoices& choices);
// The record log when none was ever chosen: records.log in the user's data folder.
QString DefaultLogPath();
