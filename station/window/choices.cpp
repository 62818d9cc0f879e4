/*
 * Loads and saves the station window's remembered choices with QSettings, under the organization
 * and application names set on the application. A key never saved reads back as an empty list or
 * string.
 */
#include "station/window/choices.h"

#include <QSettings>
#include <QStandardPaths>

namespace {

const char* const DefaultLogName = "records.log";
const char* const PortsKey = "ports";
const char* const LogKey = "log";
const char* const TraceKey = "trace";
const char* const BootKey = "boot";

} // namespace

TSavedChoices LoadSavedChoices() {
    const QSettings settings;
    TSavedChoices choices;
    choices.Ports = settings.value(PortsKey).toStringList();
    choices.Log = settings.value(LogKey).toString();
    choices.TraceDir = settings.value(TraceKey).toString();
    // Boot defaults to false, so a first session ends the run when the user method fails.
    choices.Boot = settings.value(BootKey, false).toBool();
    return choices;
}

void SaveChoices(const TSavedChoices& choices) {
    QSettings settings;
    settings.setValue(PortsKey, choices.Ports);
    settings.setValue(LogKey, choices.Log);
    settings.setValue(TraceKey, choices.TraceDir);
    settings.setValue(BootKey, choices.Boot);
}

QString DefaultLogPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/" + DefaultLogName;
}
